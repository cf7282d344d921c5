/*
 * Answers block requests to the simulated CPU: counting, listing, describing, uploading and
 * deleting blocks. Code blocks come from PlcBlocks' own list under its mutex, while data blocks
 * are looked up in the PLC memory under that memory's lock, so each path first branches on the
 * type. Descriptions and uploads share meta_locked(), which builds the header and the full image
 * together. An upload is a conversation: the start stores an image in the session, later steps
 * send it piece by piece, and the end drops it.
 */
#include "sim/server_blocks.hpp"

#include <algorithm>
#include <array>
#include <shared_mutex>

#include "wire/answer.hpp"
#include "wire/block_image.hpp"
#include "wire/block_transfer.hpp"
#include "sim/server_handler.hpp"
#include "sim/refusal_codes.hpp"
#include "sim/server_user_data.hpp"

namespace ostra::s7::sim {

using namespace wire;

namespace {

enum : std::uint8_t {
    kFlagsListed = 0x22,  // flags byte CPUs put in list entries
    kFlagsInfo = 0x01,    // flags byte of a linked block in its header
};

// The block count answer has one entry per type here, in this order, including types that have no
// blocks.
constexpr std::array<BlockType, 7> kTypes{BlockType::OB, BlockType::FB, BlockType::FC, BlockType::DB,
                                          BlockType::SDB, BlockType::SFC, BlockType::SFB};
// An ack-data answer around an upload piece: header 12, parameter 2, piece head 4.
constexpr std::size_t kPieceOverhead = 18;
// Every code block ends with BE (block end).
constexpr std::uint8_t kBlockEnd[] = {0x65, 0x00};
constexpr std::size_t kInterfaceSize = 20;


}  // namespace

// Builds the fixed list of code blocks, each with the bare block end as its code. Of several
// blocks with the same type and number the first is kept.
PlcBlocks::PlcBlocks(std::vector<S7ServerCodeBlock> code_blocks, std::int64_t created_ms) : created_ms_(created_ms) {
    // OB1 goes in front so that it always exists and wins over one from the caller: a given OB1
    // named "MAIN" is dropped and "CYCLE" stays.
    code_blocks.insert(code_blocks.begin(), S7ServerCodeBlock{BlockType::OB, 1, "CYCLE"});
    for (auto& b : code_blocks) {
        if (b.type == BlockType::DB) continue;  // data blocks live in the memory
        const bool seen = std::any_of(code_.begin(), code_.end(), [&](const Code& c) {
            return c.block.type == b.type && c.block.number == b.number;
        });
        if (!seen) code_.push_back({std::move(b), Bytes(std::begin(kBlockEnd), std::end(kBlockEnd))});
    }
}

// Data blocks need only the memory's lock; mutex_ is taken after that branch, for the code list
// alone.
std::vector<ListedBlock> PlcBlocks::list(BlockType type, const PlcMemory& memory) const {
    std::vector<ListedBlock> out;
    if (type == BlockType::DB) {
        std::shared_lock lock(memory.mutex);
        for (auto n : memory.data_blocks()) out.push_back({n, kFlagsListed, kBlockLangDb});
        return out;
    }
    std::lock_guard lock(mutex_);
    for (const auto& c : code_)
        if (c.block.type == type) out.push_back({c.block.number, kFlagsListed, kBlockLangStl});
    // code_ keeps the order the blocks were given in, so the numbers are sorted here.
    std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.number < b.number; });
    return out;
}

// The caller must hold mutex_. For a data block the memory's lock is taken inside it, so the order
// is mutex_ first, then memory.mutex; calling in with the memory already locked would reverse
// that. Returns nothing for an unknown block, and fills code only when it is not null.
std::optional<BlockMeta> PlcBlocks::meta_locked(BlockType type, std::uint16_t number, const PlcMemory& memory,
                                                Bytes* code) const {
    BlockMeta m;
    m.type = type;
    m.number = number;
    m.flags = kFlagsInfo;
    m.code_time = m.interface_time = block_stamp_from_epoch_ms(created_ms_);
    m.author = "VANTREL";
    m.family = "SIM";
    m.version = 0x10;
    Bytes bytes;
    if (type == BlockType::DB) {
        std::shared_lock lock(memory.mutex);
        auto db = memory.data_block(number);
        if (!db) return std::nullopt;
        bytes = std::move(*db);
        m.language = kBlockLangDb;
        m.name = "DB" + std::to_string(number);
    } else {
        auto it = std::find_if(code_.begin(), code_.end(),
                               [&](const Code& c) { return c.block.type == type && c.block.number == number; });
        if (it == code_.end()) return std::nullopt;
        bytes = it->code;
        m.language = kBlockLangStl;
        // The name is cut to eight characters: "CONVEYOR_1" becomes "CONVEYOR".
        m.name = it->block.name.substr(0, 8);
        // An OB's local data holds at least its 20 bytes of start information.
        m.local_data = type == BlockType::OB ? 20 : 0;
    }
    // Blocks are at most 64 KiB of code.
    if (bytes.size() > 0xFFFF - kBlockHeaderSize - kBlockFooterSize - kInterfaceSize)
        bytes.resize(0xFFFF - kBlockHeaderSize - kBlockFooterSize - kInterfaceSize);
    // A plain byte sum modulo 65536, taken after the cut above so that it covers just the bytes in
    // the image. The bare block end 65 00 gives 0x0065; 300 bytes of 0xFF add up to 76500 and give
    // 10964.
    std::uint16_t sum = 0;
    for (auto b : bytes) sum = std::uint16_t(sum + b);
    m.checksum = sum;
    const Bytes interface(kInterfaceSize, 0);
    auto image = build_block_image(m, bytes, interface);
    if (code) *code = std::move(image);
    return m;
}

std::optional<BlockMeta> PlcBlocks::meta(BlockType type, std::uint16_t number, const PlcMemory& memory) const {
    std::lock_guard lock(mutex_);
    return meta_locked(type, number, memory, nullptr);
}

std::optional<Bytes> PlcBlocks::image(BlockType type, std::uint16_t number, const PlcMemory& memory) const {
    std::lock_guard lock(mutex_);
    Bytes image;
    if (!meta_locked(type, number, memory, &image)) return std::nullopt;
    return image;
}

// Returns false when no block matched, which the size comparison shows.
bool PlcBlocks::remove_code_block(BlockType type, std::uint16_t number) {
    std::lock_guard lock(mutex_);
    const auto before = code_.size();
    std::erase_if(code_, [&](const Code& c) { return c.block.type == type && c.block.number == number; });
    return code_.size() != before;
}

// Writes one complete ack-data frame into out. params and data must not point into out, because it
// is handed to the writer before they are copied. The section lengths are patched in once both are
// written.
void answer_job(std::uint16_t pdu_ref, ByteSpan params, ByteSpan data, std::uint16_t error, Bytes& out) {
    ByteWriter w(std::move(out));
    begin_frame(w);
    const auto at = put_answer_header(w, kS7AckData, pdu_ref, error);
    w.bytes(params).bytes(data);
    patch_sections(w, at, params.size(), data.size());
    end_frame(w);
    out = w.take();
}

void answer_block_user_data(Session& session, const UserData& request, Plc& plc, Bytes& out) {
    switch (request.param.subfunction) {
        case kSubBlockCount: {
            std::vector<RawBlockCount> counts;
            // The count field has 16 bits, so larger counts stop at 65535; a bare cast would turn
            // 70000 into 4464.
            for (auto t : kTypes) counts.push_back({t, std::uint16_t(std::min<std::size_t>(plc.blocks.list(t, plc.memory).size(), 0xFFFF))});
            send_in_parts(session, request, encode_block_counts(counts), 0, 4, out);
            return;
        }
        case kSubBlockList: {
            auto type = decode_block_type(request.data.payload);
            if (!type) return send_refusal(request, kErrBadName, out);
            // A type with no blocks is an empty list, not an error.
            const auto blocks = plc.blocks.list(*type, plc.memory);
            ByteWriter w;
            put_listed_blocks(w, blocks);
            send_in_parts(session, request, w.take(), 0, kListedBlockSize, out);
            return;
        }
        case kSubBlockInfo: {
            // Only the first eight bytes are parsed as the name. The min keeps first() within a
            // shorter payload, which is left to the parser to judge.
            auto name = parse_block_file_name(request.data.payload.first(std::min<std::size_t>(8, request.data.payload.size())));
            if (!name) return send_refusal(request, kErrBadName, out);
            auto meta = plc.blocks.meta(name->type, name->number, plc.memory);
            if (!meta) return send_refusal(request, kErrNoObject, out);
            send_in_parts(session, request, encode_block_info(*meta), 0, 1, out);
            return;
        }
        default: return send_refusal(request, kErrNoSuchService, out);
    }
}

void answer_upload(BlockSession& session, std::uint16_t pdu_size, std::uint16_t pdu_ref, ByteSpan params, Plc& plc,
                   Bytes& out) {
    // Empty parameters count as function 0, so params[0] is not read when there is none.
    const std::uint8_t fn = params.empty() ? 0 : params[0];
    if (fn == kFnStartUpload) {
        auto name = parse_start_upload_params(params);
        if (!name) return answer_job(pdu_ref, std::array<std::uint8_t, 1>{kFnStartUpload}, {}, 0xD201, out);
        auto image = plc.blocks.image(name->type, name->number, plc.memory);
        if (!image) return answer_job(pdu_ref, std::array<std::uint8_t, 1>{kFnStartUpload}, {}, kErrBlockMissing, out);
        // One upload per connection: a new start replaces one never ended.
        const auto id = session.next_upload_id++;
        // The size must be read before the next line moves the image away. The session then owns
        // this image, so deleting the block during the upload does not change the pieces still to
        // come.
        const auto size = std::uint32_t(image->size());
        session.upload = BlockSession::Upload{id, std::move(*image), 0};
        return answer_job(pdu_ref, start_upload_answer_params(id, size), {}, 0, out);
    }
    auto step = parse_upload_step_params(params);
    // Malformed parameters, no open upload and an outdated ID get the same refusal. If one start
    // got ID 5 and the next got 6, a step with 5 ends here.
    if (!step || !session.upload || session.upload->id != step->second)
        return answer_job(pdu_ref, std::array<std::uint8_t, 1>{fn}, {}, kErrNoUpload, out);
    // The end is accepted at any point, even with pieces unsent; a later step with this ID is then
    // refused.
    if (step->first == kFnEndUpload) {
        session.upload.reset();
        return answer_job(pdu_ref, std::array<std::uint8_t, 1>{kFnEndUpload}, {}, 0, out);
    }
    auto& up = *session.upload;
    // Room left for block bytes in one answer, at least 1, so that the unsigned subtraction cannot
    // wrap and each piece makes progress. With a PDU of 240 it is 222, and a 500-byte image goes
    // out as 222, 222 and 56 bytes.
    const std::size_t room = pdu_size > kPieceOverhead + 1 ? pdu_size - kPieceOverhead : 1;
    const std::size_t n = std::min(room, up.image.size() - up.sent);
    const auto piece = ByteSpan(up.image).subspan(up.sent, n);
    up.sent += n;
    // Judged after sent has moved on, so the last piece itself carries more = false. A step after
    // that gets an empty piece, again with more = false.
    const bool more = up.sent < up.image.size();
    answer_job(pdu_ref, upload_piece_answer_params(more), upload_piece_answer_data(piece), 0, out);
}

// Tries every block in the list even after one is missing, and gives a single answer for all. With
// DB1 present and FC9 absent, DB1 is removed and the answer is still kErrBlockMissing. A code
// block named twice counts as missing the second time.
void answer_delete(std::uint16_t pdu_ref, const std::vector<BlockFileName>& blocks, Plc& plc, Bytes& out) {
    // An empty list starts as failed, so it is refused instead of reported as done.
    bool all = !blocks.empty();
    for (const auto& b : blocks) {
        bool gone;
        if (b.type == BlockType::DB) {
            std::unique_lock lock(plc.memory.mutex);
            gone = plc.memory.remove_data_block(b.number);
        } else {
            gone = plc.blocks.remove_code_block(b.type, b.number);
        }
        all = all && gone;
    }
    answer_job(pdu_ref, std::array<std::uint8_t, 1>{kFnPiService}, {}, all ? 0 : kErrBlockMissing, out);
}

}  // namespace ostra::s7::sim
