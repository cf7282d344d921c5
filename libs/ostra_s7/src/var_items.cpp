/*
 * Encodes requests to read or write PLC variables and turns the answers into values or errors.
 * Both builders write a job header whose section lengths are worked out beforehand, then items
 * through put_var_item. Both parsers hand the answer to parse_answer first and then look only at
 * its data section. A read gives one result per requested item, in request order, so one item can
 * fail while others succeed; a write carries a single item.
 */
#include "var_items.hpp"

#include "answer.hpp"

namespace ostra::s7::wire {

using protocol::fail;

// The 0x0A counts the bytes after it, so an item is 12 bytes, the kRequestItemSize used in the
// parameter lengths. Address bits above 24 are dropped.
void put_var_item(ByteWriter& w, const VarItem& item) {
    w.u8(0x12).u8(0x0A).u8(0x10).u8(item.transport).u16(item.count).u16(item.db_number);
    w.u8(area_code(item.area)).u24(item.bit_address & 0xFFFFFF);
}

std::optional<VarItem> read_var_item(ByteReader& r) {
    auto spec = r.u8(), len = r.u8(), syntax = r.u8(), ts = r.u8();
    auto count = r.u16(), db = r.u16();
    auto area = r.u8();
    auto addr = r.u24();
    // The address is the last and widest read, so if it succeeded the earlier ones did too and may
    // be dereferenced.
    if (!addr || *spec != 0x12 || *len != 0x0A || *syntax != 0x10) return std::nullopt;
    auto a = area_from_code(*area);
    if (!a) return std::nullopt;
    return VarItem{*a, *db, *addr, *ts, *count};
}

bool length_in_bits(std::uint8_t ts) { return ts == kTsBit || ts == kTsByteWordDword || ts == kTsInteger; }

Bytes build_read_var_request(std::uint16_t pdu_ref, std::span<const VarItem> items) {
    ByteWriter w;
    // The parameter length covers function, count and items: three items give 2 + 12 * 3 = 38.
    put_job_header(w, pdu_ref, static_cast<std::uint16_t>(2 + kRequestItemSize * items.size()), 0);
    w.u8(kFnReadVar).u8(static_cast<std::uint8_t>(items.size()));
    for (const auto& item : items) put_var_item(w, item);
    return w.take();
}

Result<std::vector<ItemData>> parse_read_var_response(ByteSpan pdu, std::size_t item_count) {
    auto failed = [](std::string t) { return fail(ProtocolError::read_failed(std::move(t))); };
    static constexpr AnswerContext kContext{"S7 Read Var", &ProtocolError::read_failed, 17};
    auto answer = parse_answer(pdu, kContext);
    if (!answer) return fail(answer.error());
    const auto too_short = [&] { return failed("S7 Read Var response data area too short"); };
    if (answer->data.empty()) return too_short();

    ByteReader r(answer->data);
    std::vector<ItemData> out;
    out.reserve(item_count);
    for (std::size_t i = 0; i < item_count; ++i) {
        auto rc = r.u8(), ts = r.u8();
        auto len = r.u16();
        if (!len) return too_short();
        // A failed item is taken as its four-byte head alone; its length field is ignored and the
        // next item follows directly.
        if (*rc != kReturnOk) {
            out.push_back({*rc, {}});
            continue;
        }
        // Bit lengths round up to whole bytes: 1 bit takes 1 byte, 16 bits take 2.
        const std::size_t n = length_in_bits(*ts) ? (std::size_t(*len) + 7) / 8 : *len;
        auto value = r.take(n);
        if (!value) return too_short();
        out.push_back({kReturnOk, *value});
        // Odd-sized values are followed by a fill byte, except after the last item; without the
        // skip the next head would be read one byte early.
        if (n % 2 == 1 && i + 1 < item_count) r.skip(1);
    }
    return out;
}

Bytes build_write_var_request(std::uint16_t pdu_ref, const VarItem& item, const WriteData& data) {
    ByteWriter w;
    put_job_header(w, pdu_ref, 2 + kRequestItemSize, static_cast<std::uint16_t>(4 + data.bytes.size()));
    w.u8(kFnWriteVar).u8(1);
    put_var_item(w, item);
    // Four bytes sent as kTsByteWordDword give 32, but for kTsBit each byte holds one bit, so one
    // byte gives 1. The field has 16 bits, which limits bit-counted values to 8191 bytes.
    const std::size_t length = length_in_bits(data.transport) && data.transport != kTsBit
                                   ? data.bytes.size() * 8
                                   : data.bytes.size();
    w.u8(0x00).u8(data.transport).u16(static_cast<std::uint16_t>(length)).bytes(data.bytes);
    return w.take();
}

std::string item_error_meaning(std::uint8_t rc) {
    switch (rc) {
        case 0x01: return "hardware fault";
        case 0x03: return "access denied";
        case 0x05: return "address out of range";
        case 0x06: return "data type not supported";
        case 0x07: return "data type inconsistent";
        case 0x0A: return "object does not exist";
        default: return "unknown error";
    }
}

Result<void> parse_write_var_response(ByteSpan pdu) {
    auto failed = [](std::string t) { return fail(ProtocolError::write_failed(std::move(t))); };
    static constexpr AnswerContext kContext{"S7 Write Var", &ProtocolError::write_failed, kAckHeaderSize};
    auto answer = parse_answer(pdu, kContext);
    if (!answer) return fail(answer.error());
    // Success needs the item's own return code; without it the write is unconfirmed.
    if (answer->data.empty()) return failed("S7 Write Var response data area too short");
    const auto rc = answer->data[0];
    if (rc != kReturnOk) return failed("S7 Write Var item error: " + hex2(rc) + " (" + item_error_meaning(rc) + ")");
    return {};
}

}  // namespace ostra::s7::wire
