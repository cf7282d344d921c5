/*
 * Writes and reads the items of read and write requests and the data items that answer them.
 * Builders put the job header first, with lengths computed beforehand, then the items; the readers
 * walk a ByteReader, so each must consume exactly its item for the next to line up. Whether a
 * length field counts bits or bytes depends on the transport code, which data_length_unit decides
 * for both directions. Odd-length values are followed by a fill byte unless they are the last.
 */
#include "wire/var_items.hpp"

#include "wire/answer.hpp"

namespace ostra::s7::wire {

using protocol::fail;

// An item is 12 bytes, with the address in bits as its last three: byte 10, bit 3 is 10 * 8 + 3 =
// 83, written 00 00 53. Address bits above the 24th are cut off.
void put_var_item(ByteWriter& w, const VarItem& item) {
    w.u8(0x12).u8(0x0A).u8(0x10).u8(item.transport).u16(item.count).u16(item.db_number);
    w.u8(area_code(item.area)).u24(item.bit_address & 0xFFFFFF);
}

std::expected<VarItem, ItemFault> read_var_item(ByteReader& r) {
    auto raw = r.take(kRequestItemSize);
    if (!raw) {
        // Too few bytes for an item means no further item can follow, so the reader is emptied.
        r.skip(r.remaining());
        return std::unexpected(ItemFault::Malformed);
    }
    const auto p = *raw;
    // The item is already consumed here, so after this fault or an unknown area the reader stands
    // at the next item.
    if (p[0] != 0x12 || p[1] != 0x0A || p[2] != 0x10) return std::unexpected(ItemFault::Malformed);
    auto a = area_from_code(p[8]);
    if (!a) return std::unexpected(ItemFault::UnknownArea);
    const std::uint32_t addr = (std::uint32_t(p[9]) << 16) | (std::uint32_t(p[10]) << 8) | p[11];
    return VarItem{*a, be16(p, 6), addr, p[3], be16(p, 4)};
}

// Timer and counter areas go only with their own transport codes, and those codes with no other
// area; both directions are checked by comparing the two conditions.
bool fits_area(const VarItem& item) {
    return (item.area == S7Area::Timer) == (item.transport == kItemTsTimer) &&
           (item.area == S7Area::Counter) == (item.transport == kItemTsCounter);
}

std::uint32_t item_byte_offset(const VarItem& item) {
    // For these areas the address is an element number, and each element is two bytes: timer 5
    // starts at byte 10.
    if (item.area == S7Area::Timer || item.area == S7Area::Counter) return item.bit_address * 2;
    return item.bit_address >> 3;
}

// Unknown codes count as bytes here; use data_length_unit where they must be told apart.
bool length_in_bits(std::uint8_t ts) { return data_length_unit(ts).value_or(false); }

std::optional<bool> data_length_unit(std::uint8_t ts) {
    switch (ts) {
        case kTsBit: case kTsByteWordDword: case kTsInteger: return true;
        case kTsReal: case kTsOctetString: return false;
        default: return std::nullopt;
    }
}

// Bytes per element for a request's transport code; 0 marks an unknown code, so test for it before
// dividing by the result.
std::size_t item_element_size(std::uint8_t ts) {
    switch (ts) {
        case kItemTsBool: return 1;
        case kItemTsByte: return 1;
        case kItemTsChar: return 1;
        case kItemTsWord: return 2;
        case kItemTsInt: return 2;
        case kItemTsCounter: return 2;
        case kItemTsTimer: return 2;
        case kItemTsDWord: return 4;
        case kItemTsDInt: return 4;
        case kItemTsReal: return 4;
        default: return 0;
    }
}

// Maps a request item's code to the one used in the data item, which is a separate set of codes;
// anything not listed becomes kTsByteWordDword.
std::uint8_t data_transport_for(std::uint8_t ts) {
    switch (ts) {
        case kItemTsBool: return kTsBit;
        case kItemTsReal: return kTsReal;
        // As third-party servers answer them: integers as integers, the rest as octets.
        case kItemTsInt:
        case kItemTsDInt: return kTsInteger;
        case kItemTsChar:
        case kItemTsCounter:
        case kItemTsTimer: return kTsOctetString;
        default: return kTsByteWordDword;
    }
}

void put_data_item_head(ByteWriter& w, std::uint8_t rc, std::uint8_t ts, std::size_t value_bytes) {
    // A bit counts one, whatever byte carries it; other bit-counted sizes count eight per byte.
    std::size_t field = value_bytes;
    // Four bytes are announced as 32 under kTsByteWordDword but as 4 under kTsReal. The field has
    // 16 bits, so bit-counted values must stay within 8191 bytes.
    if (ts != kTsBit && length_in_bits(ts)) field *= 8;
    w.u8(rc).u8(ts).u16(std::uint16_t(field));
}

// Reads one item of write data and ignores the first head byte. Nothing is returned if the head or
// the announced bytes are incomplete.
std::optional<DataItem> read_data_item(ByteReader& r, bool last) {
    auto head = r.take(kDataItemHead);
    if (!head) return std::nullopt;
    const std::uint8_t ts = (*head)[1];
    const std::size_t announced = be16(*head, 2);
    const std::size_t len = length_in_bits(ts) ? (announced + 7) / 8 : announced;
    auto bytes = r.take(len);
    if (!bytes) return std::nullopt;
    // The fill byte is not part of the announced length; left unread, it would be taken for the
    // start of the next head.
    if (len % 2 == 1 && !last) r.skip(1);
    return DataItem{ts, *bytes};
}

Bytes build_read_var_request(std::uint16_t pdu_ref, std::span<const VarItem> items) {
    ByteWriter w;
    put_job_header(w, pdu_ref, static_cast<std::uint16_t>(2 + kRequestItemSize * items.size()), 0);
    // The item count is a single byte, so a request can name at most 255 items.
    w.u8(kFnReadVar).u8(static_cast<std::uint8_t>(items.size()));
    for (const auto& item : items) put_var_item(w, item);
    return w.take();
}

// Returns one entry per requested item in request order. A refused item keeps its return code and
// an empty value while the others are still read; a truncated answer fails the whole call.
Result<std::vector<ItemData>> parse_read_var_response(ByteSpan pdu, std::size_t item_count) {
    auto failed = [](std::string t) { return fail(ProtocolError::protocol(std::move(t))); };
    auto answer = parse_answer(pdu, 17);
    if (!answer) return fail(answer.error());
    const auto too_short = [&] { return failed("read answer data too short"); };
    if (answer->data.empty()) return too_short();

    ByteReader r(answer->data);
    std::vector<ItemData> out;
    out.reserve(item_count);
    for (std::size_t i = 0; i < item_count; ++i) {
        auto rc = r.u8(), ts = r.u8();
        auto len = r.u16();
        if (!len) return too_short();
        // A refused item is only its 4-byte head here: its length field is ignored and no value is
        // skipped.
        if (*rc != kReturnOk) {
            out.push_back({*rc, {}});
            continue;
        }
        const std::size_t n = length_in_bits(*ts) ? (std::size_t(*len) + 7) / 8 : *len;
        auto value = r.take(n);
        if (!value) return too_short();
        out.push_back({kReturnOk, *value});
        if (n % 2 == 1 && i + 1 < item_count) r.skip(1);
    }
    return out;
}

Bytes build_write_var_request(std::uint16_t pdu_ref, const VarItem& item, const WriteData& data) {
    ByteWriter w;
    // The data length covers the 4-byte item head and the value; a sole item gets no fill byte,
    // even when its length is odd.
    put_job_header(w, pdu_ref, 2 + kRequestItemSize, static_cast<std::uint16_t>(4 + data.bytes.size()));
    w.u8(kFnWriteVar).u8(1);
    put_var_item(w, item);
    put_data_item_head(w, 0x00, data.transport, data.bytes.size());
    w.bytes(data.bytes);
    return w.take();
}

Result<void> parse_write_var_response(ByteSpan pdu) {
    auto failed = [](std::string t) { return fail(ProtocolError::protocol(std::move(t))); };
    auto answer = parse_answer(pdu, kAckHeaderSize);
    if (!answer) return fail(answer.error());
    // Success needs the item's own return code; without it the write is unconfirmed.
    if (answer->data.empty()) return failed("write answer carries no item result");
    // The request carries one item, so its result is the first data byte.
    const auto rc = answer->data[0];
    if (rc != kReturnOk) return fail(item_refusal(rc));
    return {};
}

}  // namespace ostra::s7::wire
