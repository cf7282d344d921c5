// The client's block directory, upload, delete, clock and CPU control
// operations, in the forms real CPUs answer.
#include <array>

#include "wire/block_directory.hpp"
#include "wire/block_image.hpp"
#include "wire/block_transfer.hpp"
#include "client/client_locked.hpp"
#include "client/deadline.hpp"
#include "client/operation.hpp"
#include "ostra/s7/client.hpp"
#include "wire/plc_clock.hpp"
#include "wire/user_data.hpp"

namespace ostra::s7 {

using namespace wire;
using asio::awaitable;
using protocol::fail;

namespace {

// A CPU that keeps saying "more follows" is cut off here rather than read forever.
constexpr std::size_t kMaxAnswerParts = 4096;

// A CPU is given this long to close an upload even when the command's time is up, so that
// it frees its upload slot; the command then ends this much past its deadline at most.
constexpr std::uint64_t kEndUploadGraceMs = 300;

// One request and its answer under the time limit. A missing answer fails this
// operation only; the connection drops a late answer when it arrives.
awaitable<Result<ByteSpan>> exchange(S7Client::Inner& inner, ByteSpan pdu, Budget budget) {
    co_return co_await exchange_within(inner, pdu, budget, true);
}

// A job request: 10-byte header, parameters, data.
Bytes job(std::uint16_t pdu_ref, ByteSpan params, ByteSpan data = {}) {
    // The header's lengths are taken from the spans themselves, so header and body always agree.
    // Both are stored in 16 bits, so neither part may exceed 65535 bytes.
    ByteWriter w;
    put_job_header(w, pdu_ref, std::uint16_t(params.size()), std::uint16_t(data.size()));
    w.bytes(params).bytes(data);
    return w.take();
}

// A job answer with the expected function byte; refusals in the header come back as texts.
Result<Answer> job_answer(ByteSpan reply, std::uint8_t function) {
    auto a = parse_answer(reply);
    if (!a) return fail(a.error());
    // Emptiness is tested before the first byte is looked at. Comparing that byte keeps an answer
    // to a different function from being decoded as this one's.
    if (a->params.empty() || a->params[0] != function)
        return fail(ProtocolError::protocol("the answer is not one to this request"));
    return a;
}

// Every part of a user-data answer, joined. With empty_when_missing, "object does
// not exist" means an empty answer rather than an error.
awaitable<Result<Bytes>> user_data_all(S7Client::Inner& inner, UdGroup group, std::uint8_t sub, ByteSpan payload,
                                       Budget budget, bool empty_when_missing) {
    const UdData first_data = payload.empty() ? ud_no_data() : UdData{kUdRcOk, 0x09, payload};
    auto pdu = build_user_data(inner.counter.take(), ud_request(group, sub), first_data);
    Bytes joined;
    for (std::size_t part = 0; part < kMaxAnswerParts; ++part) {
        auto reply = co_await exchange(inner, pdu, budget);
        if (!reply) co_return fail(reply.error());
        auto a = parse_user_data_answer(*reply);
        if (!a) co_return fail(a.error());
        if (user_data_refused(*a)) {
            const bool missing = a->param.error == 0xD20E || a->data.return_code == kUdRcNoData;
            if (empty_when_missing && missing && part == 0) co_return Bytes{};
            co_return fail(user_data_refusal(*a));
        }
        joined.insert(joined.end(), a->data.payload.begin(), a->data.payload.end());
        if (!a->param.more_follows) co_return joined;
        pdu = build_user_data(inner.counter.take(), ud_follow_up(a->param), ud_no_data());
    }
    co_return fail(ProtocolError::protocol("the CPU kept sending parts"));
}

std::vector<BlockListEntry> entries_of(BlockType type, ByteSpan payload) {
    std::vector<BlockListEntry> out;
    // The type name comes from the request, since one answer lists blocks of the requested type
    // only.
    for (const auto& b : decode_listed_blocks(payload))
        out.push_back({std::string(type.name()), b.number, b.flags, block_language_name(b.language)});
    return out;
}

// The order here is also the order of the types in the result of list_blocks.
constexpr std::array<BlockType, 7> kAllTypes{BlockType::OB, BlockType::FB, BlockType::FC, BlockType::DB,
                                             BlockType::SDB, BlockType::SFC, BlockType::SFB};

}  // namespace

awaitable<Result<std::vector<BlockCount>>> S7Client::read_block_counts() {
    using Counts = std::vector<BlockCount>;
    co_return named(co_await locked<Counts>([&](Inner& inner) -> awaitable<Result<Counts>> {
        auto payload = co_await user_data_all(inner, UdGroup::Blocks, kSubBlockCount, {}, command_budget(timeout_ms_, deadline_), false);
        if (!payload) co_return fail(payload.error());
        co_return decode_block_counts(*payload);
    }), kOpBlockCounts);
}

awaitable<Result<std::vector<BlockListEntry>>> S7Client::list_blocks_of_type(BlockType type) {
    using List = std::vector<BlockListEntry>;
    co_return named(co_await locked<List>([&](Inner& inner) -> awaitable<Result<List>> {
        const auto request = encode_block_type(type);
        auto payload = co_await user_data_all(inner, UdGroup::Blocks, kSubBlockList, request, command_budget(timeout_ms_, deadline_), true);
        if (!payload) co_return fail(payload.error());
        co_return entries_of(type, *payload);
    }), kOpListBlocks);
}

awaitable<Result<std::vector<BlockListEntry>>> S7Client::list_blocks() {
    using List = std::vector<BlockListEntry>;
    co_return named(co_await locked<List>([&](Inner& inner) -> awaitable<Result<List>> {
        List all;
        const auto budget = command_budget(timeout_ms_, deadline_);
        for (const auto type : kAllTypes) {
            const auto request = encode_block_type(type);
            auto payload = co_await user_data_all(inner, UdGroup::Blocks, kSubBlockList, request, budget, true);
            if (!payload) co_return fail(payload.error());
            auto part = entries_of(type, *payload);
            all.insert(all.end(), part.begin(), part.end());
        }
        co_return all;
    }), kOpListBlocks);
}

awaitable<Result<BlockInfo>> S7Client::read_block_info(BlockType type, std::uint16_t number) {
    co_return named(co_await locked<BlockInfo>([&](Inner& inner) -> awaitable<Result<BlockInfo>> {
        const auto name = block_file_name({type, number, kFileSystemActive});
        const Bytes request(name.begin(), name.end());
        auto payload = co_await user_data_all(inner, UdGroup::Blocks, kSubBlockInfo, request, command_budget(timeout_ms_, deadline_), false);
        if (!payload) co_return fail(payload.error());
        auto meta = decode_block_info(*payload);
        if (!meta) co_return fail(meta.error());
        co_return to_block_info(*meta);
    }), kOpBlockInfo);
}

awaitable<Result<std::vector<std::uint8_t>>> S7Client::upload_block(BlockType type, std::uint16_t number) {
    co_return named(co_await locked<Bytes>([&](Inner& inner) -> awaitable<Result<Bytes>> {
        const auto budget = command_budget(timeout_ms_, deadline_);
        const auto start_params = start_upload_params(type, number);
        auto reply = co_await exchange(inner, job(inner.counter.take(), start_params), budget);
        if (!reply) co_return fail(reply.error());
        auto started = job_answer(*reply, kFnStartUpload);
        if (!started) co_return fail(started.error());
        auto opened = parse_start_upload_answer(started->params);
        if (!opened) co_return fail(opened.error());
        const auto id = opened->upload_id;

        // The pieces, then End upload whatever happened, so the CPU frees its upload slot.
        Bytes block;
        std::optional<ProtocolError> error;
        for (std::size_t part = 0;; ++part) {
            if (part == kMaxAnswerParts) {
                error = ProtocolError::protocol("the CPU kept sending pieces");
                break;
            }
            const auto params = upload_step_params(kFnUploadPiece, id);
            auto piece_reply = co_await exchange(inner, job(inner.counter.take(), params), budget);
            if (!piece_reply) {
                error = piece_reply.error();
                break;
            }
            auto a = job_answer(*piece_reply, kFnUploadPiece);
            if (!a) {
                error = a.error();
                break;
            }
            auto piece = parse_upload_piece(a->params, a->data);
            if (!piece) {
                error = piece.error();
                break;
            }
            block.insert(block.end(), piece->bytes.begin(), piece->bytes.end());
            if (!piece->more) break;
        }
        const auto end_params = upload_step_params(kFnEndUpload, id);
        const Budget closing{budget.or_grace(kEndUploadGraceMs), std::nullopt};
        auto end_reply = co_await exchange(inner, job(inner.counter.take(), end_params), closing);
        if (error) co_return fail(*error);
        if (!end_reply) co_return fail(end_reply.error());
        if (auto ended = job_answer(*end_reply, kFnEndUpload); !ended) co_return fail(ended.error());
        co_return block;
    }), kOpUpload);
}

awaitable<Result<void>> S7Client::delete_block(BlockType type, std::uint16_t number) {
    auto r = co_await locked<std::monostate>([&](Inner& inner) -> awaitable<Result<std::monostate>> {
        const auto params = delete_block_params(type, number);
        auto reply = co_await exchange(inner, job(inner.counter.take(), params), command_budget(timeout_ms_, deadline_));
        if (!reply) co_return fail(reply.error());
        if (auto a = job_answer(*reply, kFnPiService); !a) co_return fail(a.error());
        co_return std::monostate{};
    });
    if (!r) co_return fail(r.error().in(kOpDelete.name));
    co_return Result<void>{};
}

awaitable<Result<PlcDateTime>> S7Client::read_clock() {
    co_return named(co_await locked<PlcDateTime>([&](Inner& inner) -> awaitable<Result<PlcDateTime>> {
        auto payload = co_await user_data_all(inner, UdGroup::Clock, kSubClockRead, {}, command_budget(timeout_ms_, deadline_), false);
        if (!payload) co_return fail(payload.error());
        auto t = decode_plc_clock(*payload);
        if (!t) co_return fail(t.error());
        co_return *t;
    }), kOpReadClock);
}

awaitable<Result<void>> S7Client::set_clock(PlcDateTime time) {
    auto r = co_await locked<std::monostate>([&](Inner& inner) -> awaitable<Result<std::monostate>> {
        const auto payload = encode_plc_clock(time);
        if (!payload)
            co_return fail(ProtocolError::bad_input("the PLC clock cannot hold " + time.iso_text() + " (" +
                                                    payload.error().text() + ")"));
        const auto pdu = build_user_data(inner.counter.take(), ud_request(UdGroup::Clock, kSubClockSet),
                                         UdData{kUdRcOk, 0x09, *payload});
        auto reply = co_await exchange(inner, pdu, command_budget(timeout_ms_, deadline_));
        if (!reply) co_return fail(reply.error());
        auto a = parse_user_data_answer(*reply);
        if (!a) co_return fail(a.error());
        // CPUs confirm with an empty data section (return code 0x0A); only the error code refuses.
        if (a->param.error != 0) co_return fail(user_data_refusal(*a));
        co_return std::monostate{};
    });
    if (!r) co_return fail(r.error().in(kOpSetClock.name));
    co_return Result<void>{};
}

awaitable<Result<void>> S7Client::cpu_control(CpuCommand command) {
    auto r = co_await locked<std::monostate>([&](Inner& inner) -> awaitable<Result<std::monostate>> {
        const auto params = cpu_control_params(command);
        auto reply = co_await exchange(inner, job(inner.counter.take(), params), command_budget(timeout_ms_, deadline_));
        if (!reply) co_return fail(reply.error());
        if (auto a = job_answer(*reply, params[0]); !a) co_return fail(a.error());
        co_return std::monostate{};
    });
    if (!r) co_return fail(r.error().in(kOpCpuControl.name));
    co_return Result<void>{};
}

}  // namespace ostra::s7
