#include "server_handler.hpp"

#include <algorithm>
#include <mutex>
#include <string_view>

#include "blocks.hpp"
#include "frames.hpp"
#include "server_handshake.hpp"
#include "var_items.hpp"

namespace ostra::s7::sim {

using wire::be16;

namespace {

enum : std::uint8_t {
    kRcOk = 0xFF,             // item return code: success
    kRcOutOfRange = 0x05,     // address out of range, item or data missing, answer too large
    kRcBadType = 0x06,        // transport size not supported
    kRcInconsistent = 0x07,   // data transport size unknown
    kRcNoObject = 0x0A,       // area or data block does not exist
    kRespTsBit = 0x03,        // answer transport size: bit, length in bits
    kRespTsBytes = 0x04,      // answer transport size: bytes, length in bits
    kRespTsReal = 0x07,       // answer transport size: real, length in bytes
    kErrClassUnsupported = 0x81,
    kBlockGroupDb = 0x41,     // block list group of data blocks
};

constexpr std::size_t kFrameHead = wire::kTpktHeaderSize + wire::kCotpDataHeaderSize;  // 7
constexpr std::size_t kMaxPdu = wire::kMaxPduInFrame;                                 // 65528
constexpr std::size_t kAckHead = 12;
constexpr std::size_t kItemSize = 12;
constexpr std::size_t kMaxBlocksPerGroup = 255;
constexpr std::size_t kMaxListedBlocks = 32000;  // 64 KiB of numbers and group heads fit one frame
constexpr std::string_view kUploadBlock = "SIM7-SIMULATED-BLOCK";

// Bytes per element of a request item's transport size; 0 for codes not served.
std::size_t element_size(std::uint8_t ts) {
    switch (ts) {
        case 0x01: return 1;  // bit
        case 0x02: return 1;  // byte
        case 0x04: return 2;  // word
        case 0x06: return 4;  // dword
        case 0x08: return 4;  // real
        default: return 0;
    }
}

// Appends to the connection's reusable output buffer.
struct Out {
    Bytes& b;
    void u8(std::uint8_t v) { b.push_back(v); }
    void u16(std::uint16_t v) {
        b.push_back(std::uint8_t(v >> 8));
        b.push_back(std::uint8_t(v));
    }
    void bytes(ByteSpan s) { b.insert(b.end(), s.begin(), s.end()); }
    void text(std::string_view s) { b.insert(b.end(), s.begin(), s.end()); }
    void patch16(std::size_t at, std::uint16_t v) {
        b[at] = std::uint8_t(v >> 8);
        b[at + 1] = std::uint8_t(v);
    }
    std::size_t size() const { return b.size(); }
    std::size_t pdu_size() const { return b.size() - kFrameHead; }
};

// TPKT header, COTP data header and the 12-byte acknowledgement header with
// zero lengths; finish() fills the lengths in.
void begin_ack(Out& o, std::uint16_t pdu_ref, std::uint8_t message_type = wire::kS7AckData) {
    o.b.clear();
    o.u8(wire::kTpktVersion), o.u8(0), o.u16(0);
    o.u8(0x02), o.u8(wire::kCotpData), o.u8(0x80);
    o.u8(wire::kS7ProtocolId), o.u8(message_type), o.u16(0), o.u16(pdu_ref);
    o.u16(0), o.u16(0), o.u8(0), o.u8(0);
}
void finish(Out& o, std::size_t param_len, std::size_t data_len) {
    o.patch16(2, std::uint16_t(o.size()));
    o.patch16(kFrameHead + 6, std::uint16_t(param_len));
    o.patch16(kFrameHead + 8, std::uint16_t(data_len));
}

void unsupported(Out& o, std::uint16_t ref) {
    begin_ack(o, ref);
    o.b[kFrameHead + 10] = kErrClassUnsupported;
    finish(o, 0, 0);
}

// One item of a read or write request, in the any-pointer layout.
struct Item {
    std::uint8_t ts;
    std::uint16_t count;
    std::uint16_t db;
    std::uint8_t area;
    std::uint32_t bit_address;
};
// The i-th item, or nothing when it does not lie wholly inside the parameters
// or is not an any-pointer item.
std::optional<Item> item_at(ByteSpan params, std::size_t i) {
    const std::size_t at = 2 + kItemSize * i;
    if (params.size() < at + kItemSize) return std::nullopt;
    const auto p = params.subspan(at, kItemSize);
    if (p[0] != 0x12 || p[1] != 0x0A || p[2] != 0x10) return std::nullopt;
    return Item{p[3], be16(p, 4), be16(p, 6), p[8],
                (std::uint32_t(p[9]) << 16) | (std::uint32_t(p[10]) << 8) | p[11]};
}

std::uint8_t access_code(Access a) {
    switch (a) {
        case Access::Ok: return kRcOk;
        case Access::OutOfRange: return kRcOutOfRange;
        case Access::NoObject: return kRcNoObject;
    }
    return kRcOutOfRange;
}

void read_var(Out& o, std::uint16_t ref, ByteSpan params, const PlcMemory& mem) {
    const std::size_t n = params.size() >= 2 ? params[1] : 0;
    begin_ack(o, ref);
    o.u8(wire::kFnReadVar), o.u8(std::uint8_t(n));
    const std::size_t data_start = o.size();
    std::shared_lock lock(mem.mutex);
    for (std::size_t i = 0; i < n; ++i) {
        const bool last = i + 1 == n;
        // Room kept for a failed head of every later item, so the answer always fits one frame.
        const std::size_t later = 4 * (n - i - 1);
        auto fail = [&](std::uint8_t rc) { o.u8(rc), o.u8(0), o.u16(0); };
        const auto item = item_at(params, i);
        if (!item) { fail(kRcOutOfRange); continue; }
        const std::size_t esize = element_size(item->ts);
        if (esize == 0) { fail(kRcBadType); continue; }
        if (!PlcMemory::known_area(item->area)) { fail(kRcNoObject); continue; }

        if (item->ts == wire::kItemTsBool) {
            // A bit answers in bit 0 of one byte, whatever the count.
            bool v = false;
            const auto a = mem.read_bit(item->area, item->db, item->bit_address, v);
            if (a != Access::Ok) { fail(access_code(a)); continue; }
            if (o.pdu_size() + 5 + !last + later > kMaxPdu) { fail(kRcOutOfRange); continue; }
            o.u8(kRcOk), o.u8(kRespTsBit), o.u16(1), o.u8(v ? 1 : 0);
            if (!last) o.u8(0);
            continue;
        }
        const std::size_t len = std::size_t(item->count) * esize;
        const bool real = item->ts == 0x08;
        const std::size_t len_field = real ? len : len * 8;
        const bool pad = len % 2 == 1 && !last;
        if (len_field > 0xFFFF || o.pdu_size() + 4 + len + pad + later > kMaxPdu) { fail(kRcOutOfRange); continue; }
        const std::size_t head = o.size();
        o.u8(kRcOk), o.u8(real ? kRespTsReal : kRespTsBytes), o.u16(std::uint16_t(len_field));
        o.b.resize(o.size() + len);
        const auto a = mem.read(item->area, item->db, item->bit_address >> 3, std::span(o.b).subspan(head + 4, len));
        if (a != Access::Ok) {
            o.b.resize(head);
            fail(access_code(a));
            continue;
        }
        if (pad) o.u8(0);
    }
    lock.unlock();
    finish(o, 2, o.size() - data_start);
}

// Data item units: these transport sizes count their length in bits, the others in bytes.
std::optional<bool> data_length_in_bits(std::uint8_t dts) {
    switch (dts) {
        case 0x03: case 0x04: case 0x05: return true;  // bit, byte/word/dword, integer
        case 0x07: case 0x09: return false;            // real, octet string
        default: return std::nullopt;
    }
}

void write_var(Out& o, std::uint16_t ref, ByteSpan params, ByteSpan data, PlcMemory& mem) {
    const std::size_t n = params.size() >= 2 ? params[1] : 0;
    begin_ack(o, ref);
    o.u8(wire::kFnWriteVar), o.u8(std::uint8_t(n));
    wire::ByteReader r(data);
    bool lost = false;  // once one item's data is missing, the later ones cannot be found
    std::unique_lock lock(mem.mutex);
    for (std::size_t i = 0; i < n; ++i) {
        const auto item = item_at(params, i);
        if (!item || lost) { o.u8(kRcOutOfRange); lost = true; continue; }
        auto head = r.take(4);
        if (!head) { o.u8(kRcOutOfRange); lost = true; continue; }
        const std::uint8_t dts = (*head)[1];
        const std::size_t announced = be16(*head, 2);
        const auto in_bits = data_length_in_bits(dts);
        const std::size_t len = in_bits.value_or(false) ? (announced + 7) / 8 : announced;
        auto bytes = r.take(len);
        if (!bytes) { o.u8(kRcOutOfRange); lost = true; continue; }
        if (len % 2 == 1 && i + 1 < n) r.skip(1);

        if (element_size(item->ts) == 0) { o.u8(kRcBadType); continue; }
        if (!in_bits) { o.u8(kRcInconsistent); continue; }
        Access a;
        if (item->ts == wire::kItemTsBool) {
            if (bytes->empty()) { o.u8(kRcOutOfRange); continue; }
            a = mem.write_bit(item->area, item->db, item->bit_address, ((*bytes)[0] & 1) != 0, Writer::Client);
        } else {
            a = mem.write(item->area, item->db, item->bit_address >> 3, *bytes, Writer::Client);
        }
        o.u8(access_code(a));
    }
    lock.unlock();
    finish(o, 2, n);
}

void block_list(Out& o, std::uint16_t ref, const PlcMemory& mem) {
    std::vector<std::uint16_t> numbers;
    {
        std::shared_lock lock(mem.mutex);
        numbers = mem.data_blocks();
    }
    // Groups of at most 255 numbers; more than one frame holds are left out.
    if (numbers.size() > kMaxListedBlocks) numbers.resize(kMaxListedBlocks);
    const std::size_t groups = std::max<std::size_t>(1, (numbers.size() + kMaxBlocksPerGroup - 1) / kMaxBlocksPerGroup);
    const std::size_t list_len = 2 * numbers.size() + 2 * groups;

    begin_ack(o, ref);
    o.u8(wire::kFnBlockList);
    o.u8(0xFF), o.u8(0x00), o.u16(std::uint16_t(list_len));
    std::size_t next = 0;
    for (std::size_t g = 0; g < groups; ++g) {
        const std::size_t k = std::min(kMaxBlocksPerGroup, numbers.size() - next);
        o.u8(kBlockGroupDb), o.u8(std::uint8_t(k));
        for (std::size_t j = 0; j < k; ++j) o.u16(numbers[next++]);
    }
    finish(o, 1, 4 + list_len);
}

void upload(Out& o, std::uint16_t ref) {
    begin_ack(o, ref);
    o.u8(wire::kFnUpload);
    o.u8(0xFF), o.u8(0x00), o.u16(std::uint16_t(kUploadBlock.size()));
    o.text(kUploadBlock);
    finish(o, 1, 4 + kUploadBlock.size());
}

void delete_block(Out& o, std::uint16_t ref) {
    begin_ack(o, ref);
    o.u8(wire::kFnDeleteBlock);
    finish(o, 1, 0);
}

void tlv_item(Out& o, std::uint8_t tag, std::string_view text) {
    o.u8(tag), o.u8(std::uint8_t(text.size()));
    o.text(text);
}

void szl(Out& o, std::uint16_t ref, ByteSpan params) {
    begin_ack(o, ref);
    for (std::uint8_t b : {0x00, 0x01, 0x12, 0x0A, 0x00, 0x01}) o.u8(b);
    const std::size_t data_start = o.size();
    const std::optional<std::uint16_t> id =
        params.size() >= 7 ? std::optional<std::uint16_t>(be16(params, 5)) : std::nullopt;
    if (!id || *id == 0x0000) {
        for (std::uint8_t b : {0xFF, 0x00, 0x00, 0x04, 0x00, 0x00}) o.u8(b);  // diagnostic buffer, no entries
    } else if (*id == 0x0011) {
        o.u8(0xFF), o.u8(0x00);
        const std::size_t len_at = o.size();
        o.u16(0);
        tlv_item(o, 0x01, "S7 Simulator");
        tlv_item(o, 0x05, "SIM-000001");
        tlv_item(o, 0x06, "SIMULATOR");
        tlv_item(o, 0x07, "S7-1500 SIM");
        tlv_item(o, 0x08, "1.0.0");
        o.patch16(len_at, std::uint16_t(o.size() - len_at - 2));
    } else if (*id == 0x0074) {
        o.u8(0x08);  // RUN
    } else {
        for (std::uint8_t b : {0xFF, 0x00, 0x00, 0x00}) o.u8(b);
    }
    finish(o, 6, o.size() - data_start);
}

// COTP connection confirm: the request's bytes with the confirm code, our
// destination reference set to the client's source reference and our own
// source reference 1. A payload too short to be a request comes back as it was,
// with the confirm code where it has a second byte.
void connect_confirm(Out& o, ByteSpan payload) {
    o.b.clear();
    o.u8(wire::kTpktVersion), o.u8(0), o.u16(std::uint16_t(payload.size() + wire::kTpktHeaderSize));
    o.bytes(payload);
    if (payload.size() >= 2) o.b[wire::kTpktHeaderSize + 1] = wire::kCotpConnectConfirm;
    if (payload.size() >= 6 && payload[1] == wire::kCotpConnectRequest) {
        o.b[wire::kTpktHeaderSize + 2] = payload[4];
        o.b[wire::kTpktHeaderSize + 3] = payload[5];
        o.patch16(wire::kTpktHeaderSize + 4, 0x0001);
    }
}

// Grants the lower of the client's wish and our limits; a missing or zero wish gets our limit.
void setup_comm(Out& o, Session& s, ByteSpan payload) {
    const std::uint16_t ref = payload.size() >= 9 ? be16(payload, 7) : 0;
    std::uint16_t calling = kServerMaxJobs, called = kServerMaxJobs, pdu = kServerPduSize;
    if (payload.size() >= 21 && payload[13] == wire::kFnSetupComm) {
        auto grant = [](std::uint16_t wish, std::uint16_t limit) { return wish == 0 ? limit : std::min(wish, limit); };
        calling = grant(be16(payload, 15), kServerMaxJobs);
        called = grant(be16(payload, 17), kServerMaxJobs);
        pdu = grant(be16(payload, 19), kServerPduSize);
    }
    s.pdu_size = pdu;
    begin_ack(o, ref);
    o.u8(wire::kFnSetupComm), o.u8(0x00), o.u16(calling), o.u16(called), o.u16(pdu);
    finish(o, 8, 0);
}

}  // namespace

Verdict answer_payload(Session& s, ByteSpan payload, PlcMemory& memory, Bytes& out) {
    Out o{out};
    switch (s.phase) {
        case Phase::AwaitConnect:
            if (!is_connection_request(payload)) return Verdict::Close;
            connect_confirm(o, payload);
            s.phase = Phase::AwaitSetup;
            return Verdict::Reply;
        case Phase::AwaitSetup:
            if (!is_setup_request(payload)) return Verdict::Close;
            setup_comm(o, s, payload);
            s.phase = Phase::Serving;
            return Verdict::Reply;
        case Phase::Serving: break;
    }
    if (payload.size() < 13 || payload[3] != wire::kS7ProtocolId) return Verdict::Close;
    const std::uint8_t type = payload[4];
    const std::uint16_t ref = be16(payload, 7);
    const std::size_t p = be16(payload, 9), d = be16(payload, 11);
    const std::size_t body = payload.size() - 13;
    const ByteSpan params = p <= body ? payload.subspan(13, p) : ByteSpan{};
    const ByteSpan data = p + d <= body ? payload.subspan(13 + p, d) : ByteSpan{};
    const std::uint8_t fn = params.empty() ? 0 : params[0];

    if (type == wire::kS7Job) {
        switch (fn) {
            case wire::kFnReadVar: read_var(o, ref, params, memory); return Verdict::Reply;
            case wire::kFnWriteVar: write_var(o, ref, params, data, memory); return Verdict::Reply;
            case wire::kFnBlockList: block_list(o, ref, memory); return Verdict::Reply;
            case wire::kFnUpload: upload(o, ref); return Verdict::Reply;
            case wire::kFnDeleteBlock: delete_block(o, ref); return Verdict::Reply;
            default: break;
        }
    } else if (type == wire::kS7UserData && fn == 0x00) {
        szl(o, ref, params);
        return Verdict::Reply;
    }
    unsupported(o, ref);
    return Verdict::Reply;
}

}  // namespace ostra::s7::sim
