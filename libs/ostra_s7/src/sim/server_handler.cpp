#include "sim/server_handler.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <string_view>

#include "wire/answer.hpp"
#include "wire/block_transfer.hpp"
#include "wire/blocks.hpp"
#include "wire/frames.hpp"
#include "sim/refusal_codes.hpp"
#include "sim/server_user_data.hpp"
#include "sim/server_handshake.hpp"
#include "wire/var_items.hpp"

namespace ostra::s7::sim {

using wire::be16;
using wire::ByteWriter;

namespace {

enum : std::uint8_t {
    kBlockGroupDb = 0x41,  // block list group of data blocks (the system's own block list)
};

constexpr std::size_t kFrameHead = wire::kTpktHeaderSize + wire::kCotpDataHeaderSize;  // 7
constexpr std::size_t kMaxPdu = wire::kMaxPduInFrame;                                 // 65528
constexpr std::size_t kMaxBlocksPerGroup = 255;
constexpr std::size_t kMaxListedBlocks = 32000;  // 64 KiB of numbers and group heads fit one frame
constexpr std::string_view kUploadBlock = "SIM7-SIMULATED-BLOCK";

// One answer being written into the connection's reusable buffer: the frame
// heads, the S7 header, then parameter and data, lengths filled in by finish().
struct ReplyWriter {
    ByteWriter w;
    std::size_t header_at = 0;

    ReplyWriter(Bytes& out, std::uint8_t type, std::uint16_t ref, std::uint16_t error = 0) : w(std::move(out)) {
        wire::begin_frame(w);
        header_at = wire::put_answer_header(w, type, ref, error);
    }
    std::size_t pdu_size() const { return w.size() - kFrameHead; }
    std::size_t body_at() const { return w.size(); }
    void finish(Bytes& out, std::size_t param_len, std::size_t data_len) {
        wire::patch_sections(w, header_at, param_len, data_len);
        wire::end_frame(w);
        out = w.take();
    }
};

void unsupported(Bytes& out, std::uint16_t ref) {
    ReplyWriter a(out, wire::kS7AckData, ref, kErrUnsupported);
    a.finish(out, 0, 0);
}

std::uint8_t access_code(Access a) {
    switch (a) {
        case Access::Ok: return wire::kReturnOk;
        case Access::OutOfRange: return wire::kReturnOutOfRange;
        case Access::NoObject: return wire::kReturnNoObject;
    }
    return wire::kReturnOutOfRange;
}

std::uint8_t fault_code(wire::ItemFault f) {
    return f == wire::ItemFault::UnknownArea ? wire::kReturnNoObject : wire::kReturnOutOfRange;
}

// A read or write refused as a whole in the header, with the function and no items.
void refuse_job(Bytes& out, std::uint16_t ref, std::uint8_t fn, std::uint16_t error) {
    ReplyWriter a(out, wire::kS7AckData, ref, error);
    a.w.u8(fn).u8(0);
    a.finish(out, 2, 0);
}

// The answer never grows past the PDU granted at setup: an item whose data would is refused with
// 0x85, while the items before and after it are answered.
void read_var(Bytes& out, std::uint16_t ref, ByteSpan params, const PlcMemory& mem, bool denied, std::size_t pdu_limit) {
    const std::size_t n = params.size() >= 2 ? params[1] : 0;
    ReplyWriter a(out, wire::kS7AckData, ref);
    a.w.u8(wire::kFnReadVar).u8(std::uint8_t(n));
    const std::size_t data_start = a.body_at();
    wire::ByteReader items(params.size() >= 2 ? params.subspan(2) : ByteSpan{});
    std::shared_lock lock(mem.mutex);
    for (std::size_t i = 0; i < n; ++i) {
        const bool last = i + 1 == n;
        // Room kept for a failed head of every later item, so the answer always fits one frame.
        const std::size_t later = wire::kDataItemHead * (n - i - 1);
        auto fail = [&](std::uint8_t rc) { wire::put_data_item_head(a.w, rc, 0, 0); };
        const auto item = wire::read_var_item(items);
        if (!item) { fail(fault_code(item.error())); continue; }
        if (denied) { fail(wire::kReturnAccessDenied); continue; }
        const std::size_t esize = wire::item_element_size(item->transport);
        if (esize == 0) { fail(wire::kReturnBadType); continue; }
        if (!wire::fits_area(*item)) { fail(wire::kReturnOutOfRange); continue; }
        const std::uint8_t area = area_code(item->area);
        const std::uint8_t dts = wire::data_transport_for(item->transport);

        if (item->transport == wire::kItemTsBool) {
            // A bit answers in bit 0 of one byte, whatever the count.
            bool v = false;
            const auto acc = mem.read_bit(area, item->db_number, item->bit_address, v);
            if (acc != Access::Ok) { fail(access_code(acc)); continue; }
            if (a.pdu_size() + 5 + !last + later > pdu_limit) { fail(wire::kReturnTooLarge); continue; }
            wire::put_data_item_head(a.w, wire::kReturnOk, dts, 1);
            a.w.u8(v ? 1 : 0);
            if (!last) a.w.u8(0);
            continue;
        }
        const std::size_t len = std::size_t(item->count) * esize;
        const bool pad = len % 2 == 1 && !last;
        const std::size_t len_field = wire::length_in_bits(dts) ? len * 8 : len;
        if (len_field > 0xFFFF) {
            fail(wire::kReturnOutOfRange);
            continue;
        }
        if (a.pdu_size() + wire::kDataItemHead + len + pad + later > pdu_limit) {
            fail(wire::kReturnTooLarge);
            continue;
        }
        const std::size_t head = a.w.size();
        wire::put_data_item_head(a.w, wire::kReturnOk, dts, len);
        const auto acc = mem.read(area, item->db_number, wire::item_byte_offset(*item), a.w.extend(len));
        if (acc != Access::Ok) {
            a.w.truncate(head);
            fail(access_code(acc));
            continue;
        }
        if (pad) a.w.u8(0);
    }
    lock.unlock();
    a.finish(out, 2, a.body_at() - data_start);
}

void write_var(Bytes& out, std::uint16_t ref, ByteSpan params, ByteSpan data, PlcMemory& mem, bool denied) {
    const std::size_t n = params.size() >= 2 ? params[1] : 0;
    ReplyWriter a(out, wire::kS7AckData, ref);
    a.w.u8(wire::kFnWriteVar).u8(std::uint8_t(n));
    wire::ByteReader items(params.size() >= 2 ? params.subspan(2) : ByteSpan{});
    wire::ByteReader values(data);
    bool lost = false;  // once one item's data is missing, the later ones cannot be found
    std::unique_lock lock(mem.mutex);
    for (std::size_t i = 0; i < n; ++i) {
        const auto item = wire::read_var_item(items);
        if (lost || (!item && item.error() == wire::ItemFault::Malformed)) {
            a.w.u8(wire::kReturnOutOfRange);
            lost = true;
            continue;
        }
        const auto value = wire::read_data_item(values, i + 1 == n);
        if (!value) { a.w.u8(wire::kReturnOutOfRange); lost = true; continue; }
        if (!item) { a.w.u8(fault_code(item.error())); continue; }
        if (denied) { a.w.u8(wire::kReturnAccessDenied); continue; }
        if (wire::item_element_size(item->transport) == 0) { a.w.u8(wire::kReturnBadType); continue; }
        if (!wire::fits_area(*item)) { a.w.u8(wire::kReturnOutOfRange); continue; }
        if (!wire::data_length_unit(value->transport)) { a.w.u8(wire::kReturnInconsistent); continue; }
        const std::uint8_t area = area_code(item->area);
        Access acc;
        if (item->transport == wire::kItemTsBool) {
            if (value->bytes.empty()) { a.w.u8(wire::kReturnOutOfRange); continue; }
            acc = mem.write_bit(area, item->db_number, item->bit_address, (value->bytes[0] & 1) != 0, Writer::Client);
        } else {
            acc = mem.write(area, item->db_number, wire::item_byte_offset(*item), value->bytes, Writer::Client);
        }
        a.w.u8(access_code(acc));
    }
    lock.unlock();
    a.finish(out, 2, n);
}

// The system's own block list: groups of at most 255 numbers; more than one frame holds are left out.
void block_list(Bytes& out, std::uint16_t ref, const PlcMemory& mem) {
    std::vector<std::uint16_t> numbers;
    {
        std::shared_lock lock(mem.mutex);
        numbers = mem.data_blocks();
    }
    if (numbers.size() > kMaxListedBlocks) numbers.resize(kMaxListedBlocks);
    const std::size_t groups = std::max<std::size_t>(1, (numbers.size() + kMaxBlocksPerGroup - 1) / kMaxBlocksPerGroup);
    const std::size_t list_len = 2 * numbers.size() + 2 * groups;

    ReplyWriter a(out, wire::kS7AckData, ref);
    a.w.u8(wire::kFnBlockList);
    a.w.u8(wire::kReturnOk).u8(0x00).u16(std::uint16_t(list_len));
    std::size_t next = 0;
    for (std::size_t g = 0; g < groups; ++g) {
        const std::size_t k = std::min(kMaxBlocksPerGroup, numbers.size() - next);
        a.w.u8(kBlockGroupDb).u8(std::uint8_t(k));
        for (std::size_t j = 0; j < k; ++j) a.w.u16(numbers[next++]);
    }
    a.finish(out, 1, 4 + list_len);
}

void upload(Bytes& out, std::uint16_t ref) {
    ReplyWriter a(out, wire::kS7AckData, ref);
    a.w.u8(wire::kFnUpload);
    a.w.u8(wire::kReturnOk).u8(0x00).u16(std::uint16_t(kUploadBlock.size())).text(kUploadBlock);
    a.finish(out, 1, 4 + kUploadBlock.size());
}

void delete_block(Bytes& out, std::uint16_t ref) {
    ReplyWriter a(out, wire::kS7AckData, ref);
    a.w.u8(wire::kFnDeleteBlock);
    a.finish(out, 1, 0);
}

void tlv_item(ByteWriter& w, std::uint8_t tag, std::string_view text) {
    w.u8(tag).u8(std::uint8_t(text.size())).text(text);
}

// The system's own status-list variant, answered as an ack data.
void own_szl(Bytes& out, std::uint16_t ref, ByteSpan params, const PlcState& state) {
    ReplyWriter a(out, wire::kS7AckData, ref);
    for (std::uint8_t b : {0x00, 0x01, 0x12, 0x0A, 0x00, 0x01}) a.w.u8(b);
    const std::size_t data_start = a.body_at();
    const std::optional<std::uint16_t> id =
        params.size() >= 7 ? std::optional<std::uint16_t>(be16(params, 5)) : std::nullopt;
    if (!id || *id == 0x0000) {
        for (std::uint8_t b : {0xFF, 0x00, 0x00, 0x04, 0x00, 0x00}) a.w.u8(b);  // diagnostic buffer, no entries
    } else if (*id == 0x0011) {
        a.w.u8(0xFF).u8(0x00);
        const std::size_t len_at = a.w.size();
        a.w.u16(0);
        const auto who = state.identity();
        // This variant writes the firmware version without its leading "V".
        std::string_view firmware = who.firmware_version;
        if (firmware.starts_with('V')) firmware.remove_prefix(1);
        tlv_item(a.w, 0x01, who.module_type);
        tlv_item(a.w, 0x05, who.serial_number);
        tlv_item(a.w, 0x06, who.as_name);
        tlv_item(a.w, 0x07, who.module_name);
        tlv_item(a.w, 0x08, firmware);
        a.w.patch16(len_at, std::uint16_t(a.w.size() - len_at - 2));
    } else if (*id == 0x0074) {
        a.w.u8(state.mode() == CpuMode::Run ? 0x08 : state.mode() == CpuMode::Stop ? 0x04 : 0x00);
    } else {
        for (std::uint8_t b : {0xFF, 0x00, 0x00, 0x00}) a.w.u8(b);
    }
    a.finish(out, 6, a.body_at() - data_start);
}

// COTP connection confirm: the request's bytes with the confirm code, our
// destination reference set to the client's source reference and our own
// source reference 1. A payload too short to be a request comes back as it was,
// with the confirm code where it has a second byte.
void connect_confirm(Bytes& out, ByteSpan payload) {
    ByteWriter w(std::move(out));
    w.u8(wire::kTpktVersion).u8(0).u16(std::uint16_t(payload.size() + wire::kTpktHeaderSize));
    w.bytes(payload);
    out = w.take();
    if (payload.size() >= 2) out[wire::kTpktHeaderSize + 1] = wire::kCotpConnectConfirm;
    if (payload.size() >= 6 && payload[1] == wire::kCotpConnectRequest) {
        out[wire::kTpktHeaderSize + 2] = payload[4];
        out[wire::kTpktHeaderSize + 3] = payload[5];
        out[wire::kTpktHeaderSize + 4] = 0x00;
        out[wire::kTpktHeaderSize + 5] = 0x01;
    }
}

// COTP disconnect request answering a connection request (at least 6 bytes):
// the client's reference, ours, and why.
void disconnect_request(Bytes& out, ByteSpan request, std::uint8_t reason) {
    ByteWriter w(std::move(out));
    w.u8(wire::kTpktVersion).u8(0).u16(std::uint16_t(wire::kTpktHeaderSize + 7));
    w.u8(6).u8(wire::kCotpDisconnectRequest).u8(request[4]).u8(request[5]).u16(0x0001).u8(reason);
    out = w.take();
}

// A CPU answers only the TSAPs of its own family and slot, and only while it has a resource free.
Verdict connection_request(Session& s, ByteSpan payload, Plc& plc, Bytes& out) {
    const auto request = parse_connection_request(payload);
    if (!request) return Verdict::Close;
    // The named TSAPs lead to the secured connection, which only the S7-1200 and S7-1500 offer.
    const bool secured_family =
        plc.personality.family == CpuFamily::S71200 || plc.personality.family == CpuFamily::S71500;
    const auto type = !request->remote_name.empty()
                          ? (secured_family ? std::optional(request->remote_name == kEngineeringTsapName ? ConnectionType::Pg
                                                                                                      : ConnectionType::Op)
                                            : std::nullopt)
                          : accept_tsaps(plc.personality.profile(), request->local, request->remote);
    if (!type) {
        disconnect_request(out, payload, wire::kDrAddressUnknown);
        return Verdict::ReplyClose;
    }
    if (!plc.resources.try_take(*type, plc.personality)) {
        disconnect_request(out, payload, wire::kDrCongestion);
        return Verdict::ReplyClose;
    }
    s.resource = *type;
    connect_confirm(out, payload);
    s.phase = Phase::AwaitSetup;
    return Verdict::Reply;
}

// Grants the lower of the client's wish and our limits; a missing or zero wish gets our limit.
void setup_comm(Bytes& out, Session& s, ByteSpan payload, std::uint16_t max_pdu) {
    const std::uint16_t ref = payload.size() >= 9 ? be16(payload, 7) : 0;
    std::uint16_t calling = kServerMaxJobs, called = kServerMaxJobs, pdu = max_pdu;
    if (payload.size() >= 21 && payload[13] == wire::kFnSetupComm) {
        auto grant = [](std::uint16_t wish, std::uint16_t limit) { return wish == 0 ? limit : std::min(wish, limit); };
        calling = grant(be16(payload, 15), kServerMaxJobs);
        called = grant(be16(payload, 17), kServerMaxJobs);
        pdu = grant(be16(payload, 19), max_pdu);
    }
    s.pdu_size = pdu;
    ReplyWriter a(out, wire::kS7AckData, ref);
    a.w.u8(wire::kFnSetupComm).u8(0x00).u16(calling).u16(called).u16(pdu);
    a.finish(out, 8, 0);
}

}  // namespace

Verdict answer_payload(Session& s, ByteSpan payload, Plc& plc, Bytes& out) {
    switch (s.phase) {
        case Phase::AwaitConnect: return connection_request(s, payload, plc, out);
        case Phase::AwaitSetup:
            if (!is_setup_request(payload)) return Verdict::Close;
            setup_comm(out, s, payload, plc.personality.profile().max_pdu);
            s.phase = Phase::Serving;
            return Verdict::Reply;
        case Phase::Serving: break;
    }
    if (payload.size() < wire::kCotpDataHeaderSize + wire::kJobHeaderSize || payload[3] != wire::kS7ProtocolId)
        return Verdict::Close;
    const ByteSpan pdu = payload.subspan(wire::kCotpDataHeaderSize);
    const std::uint8_t type = pdu[1];
    const std::uint16_t ref = be16(pdu, 4);
    const std::size_t p = be16(pdu, 6), d = be16(pdu, 8);
    const std::size_t body = pdu.size() - wire::kJobHeaderSize;
    const ByteSpan params = p <= body ? pdu.subspan(wire::kJobHeaderSize, p) : ByteSpan{};
    const ByteSpan data = p + d <= body ? pdu.subspan(wire::kJobHeaderSize + p, d) : ByteSpan{};
    const std::uint8_t fn = params.empty() ? 0 : params[0];

    // A CPU takes no request larger than the PDU it granted; it refuses it whole, in the header.
    if (pdu.size() > s.pdu_size) {
        refuse_job(out, ref, fn, kErrPduSize);
        return Verdict::Reply;
    }
    const auto& how = plc.personality;
    if (type == wire::kS7Job) {
        // Under write protection the program and the operating mode are as closed as the memory.
        const bool changes_program = fn == wire::kFnUpload || fn == wire::kFnStartUpload ||
                                     fn == wire::kFnUploadPiece || fn == wire::kFnEndUpload ||
                                     fn == wire::kFnPiService || fn == wire::kFnPlcStop;
        if (changes_program && how.refuses_writes(s.legitimized)) {
            answer_job(ref, std::array<std::uint8_t, 1>{fn}, {}, kErrProtection, out);
            return Verdict::Reply;
        }
        switch (fn) {
            case wire::kFnReadVar:
            case wire::kFnWriteVar:
                if (!how.put_get) refuse_job(out, ref, fn, kErrNoPutGet);
                else if (fn == wire::kFnReadVar)
                    read_var(out, ref, params, plc.memory, how.refuses_reads(s.legitimized), std::min<std::size_t>(s.pdu_size, kMaxPdu));
                else write_var(out, ref, params, data, plc.memory, how.refuses_writes(s.legitimized));
                return Verdict::Reply;
            case wire::kFnBlockList: block_list(out, ref, plc.memory); return Verdict::Reply;
            case wire::kFnUpload: upload(out, ref); return Verdict::Reply;
            case wire::kFnStartUpload:
            case wire::kFnEndUpload: answer_upload(s.blocks, s.pdu_size, ref, params, plc, out); return Verdict::Reply;
            case wire::kFnUploadPiece:
                // The system's own delete shares the function code; its block name tells them apart.
                if (params.size() > 8 && params[8] == '_') delete_block(out, ref);
                else answer_upload(s.blocks, s.pdu_size, ref, params, plc, out);
                return Verdict::Reply;
            case wire::kFnPiService:
            case wire::kFnPlcStop: {
                auto pi = wire::parse_pi_params(params);
                if (!pi) break;
                if (auto* del = std::get_if<wire::DeleteBlocks>(&*pi)) answer_delete(ref, del->blocks, plc, out);
                else answer_cpu_control(ref, fn, std::get<wire::CpuControl>(*pi).command, plc, out);
                return Verdict::Reply;
            }
            default: break;
        }
    } else if (type == wire::kS7UserData) {
        // The standard form first; the system's own status-list variant after it.
        if (auto request = wire::parse_user_data_request(pdu)) {
            answer_user_data(s, *request, plc, out);
            return Verdict::Reply;
        }
        if (fn == 0x00) {
            own_szl(out, ref, params, plc.state);
            return Verdict::Reply;
        }
    }
    unsupported(out, ref);
    return Verdict::Reply;
}

}  // namespace ostra::s7::sim
