/*
 * Writes and reads the header and footer of a PLC block, assembles whole block images and turns
 * the fields into readable block information. The put and read functions are mirror images: the
 * writers append fields in sequence, the readers pick them at fixed offsets, so a layout change
 * has to be made on both sides. BlockMeta carries the fields between them, and a header must be
 * read before its footer is added to the same BlockMeta.
 */
#include "wire/block_image.hpp"

#include "values/date_time.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace ostra::s7::wire {

using protocol::fail;

namespace {
// 1984-01-01 in days since 1970-01-01.
constexpr std::int64_t kEpoch1984 = 5113;

// Writes exactly 8 bytes, cutting longer names and filling shorter ones with zeros, so that the
// fields after it keep their offsets.
void put_name(ByteWriter& w, const std::string& s) {
    const auto n = std::min<std::size_t>(s.size(), 8);
    w.text(std::string_view(s).substr(0, n)).zeros(8 - n);
}
std::string name_text(ByteSpan b) {
    std::string s;
    for (auto c : b) {
        if (c == 0) break;
        // Bytes outside printable ASCII become a question mark, so the text never holds control
        // characters.
        s += (c >= 0x20 && c < 0x7F) ? char(c) : '?';
    }
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}
}  // namespace

std::string block_stamp_text(BlockStamp s) {
    // The remainder keeps an oversized millisecond value from moving the date into a later day.
    return PlcDateTime::from_epoch_ms((kEpoch1984 + s.days) * kMsPerDay + s.ms % kMsPerDay).iso_text();
}

BlockStamp block_stamp_from_epoch_ms(std::int64_t ms) {
    // Rounds down for times before 1970 too, where plain division would round toward zero: -1 ms
    // belongs to day -1 and leaves the last millisecond of that day.
    const auto day = ms >= 0 ? ms / kMsPerDay : (ms - kMsPerDay + 1) / kMsPerDay;
    // Dates before 1984 become day 0 and dates past the 16-bit range day 65535; the time of day is
    // kept, as it is taken from the unclamped day.
    const auto since = std::clamp<std::int64_t>(day - kEpoch1984, 0, 0xFFFF);
    return {std::uint32_t(ms - day * kMsPerDay), std::uint16_t(since)};
}

namespace {
// Must follow the enum's order, because the lookup back casts the index to a BlockType.
constexpr std::uint8_t kSubtypes[] = {0x08, 0x0E, 0x0C, 0x0A, 0x0B, 0x0D, 0x0F};  // by BlockType order
}

std::uint8_t block_subtype_code(BlockType type) { return kSubtypes[type]; }

std::optional<BlockType> block_type_from_subtype(std::uint8_t code) {
    for (std::uint8_t i = 0; i < std::size(kSubtypes); ++i)
        if (kSubtypes[i] == code) return BlockType(static_cast<BlockType::Value>(i));
    return std::nullopt;
}

std::string block_language_name(std::uint8_t code) {
    switch (code) {
        case kBlockLangStl: return "STL";
        case kBlockLangLad: return "LAD";
        case kBlockLangFbd: return "FBD";
        case kBlockLangScl: return "SCL";
        case kBlockLangDb: return "DB";
        case kBlockLangGraph: return "GRAPH";
        case 0x07: return "SDB";
        default: return hex2(code);
    }
}

void put_block_header(ByteWriter& w, const BlockMeta& m) {
    w.u8(kBlockMarker).u8(kBlockMarker).u8(kBlockFormat).u8(m.flags).u8(m.language).u8(block_subtype_code(m.type));
    w.u16(m.number).u32(m.load_size).u32(m.security);
    w.u32(m.code_time.ms).u16(m.code_time.days).u32(m.interface_time.ms).u16(m.interface_time.days);
    w.u16(m.sbb_length).u16(m.add_length).u16(m.local_data).u16(m.code_size);
}

void put_block_footer(ByteWriter& w, const BlockMeta& m) {
    put_name(w, m.author);
    put_name(w, m.family);
    put_name(w, m.name);
    // The zero byte after the version puts the checksum at offset 26, where read_block_footer
    // expects it, and the last 8 zeros complete the 36 bytes.
    w.u8(m.version).u8(0).u16(m.checksum).zeros(8);
}

std::optional<BlockMeta> read_block_header(ByteReader& r) {
    // Taking all 36 bytes at once keeps every offset below in range and leaves the reader just
    // after the header.
    auto h = r.take(kBlockHeaderSize);
    if (!h) return std::nullopt;
    const auto b = *h;
    if (b[0] != kBlockMarker || b[1] != kBlockMarker) return std::nullopt;
    auto type = block_type_from_subtype(b[5]);
    if (!type) return std::nullopt;
    BlockMeta m;
    m.type = *type;
    m.flags = b[3];
    m.language = b[4];
    m.number = be16(b, 6);
    m.load_size = be32(b, 8);
    m.security = be32(b, 12);
    m.code_time = {be32(b, 16), be16(b, 20)};
    m.interface_time = {be32(b, 22), be16(b, 26)};
    m.sbb_length = be16(b, 28);
    m.add_length = be16(b, 30);
    m.local_data = be16(b, 32);
    m.code_size = be16(b, 34);
    return m;
}

bool read_block_footer(ByteReader& r, BlockMeta& m) {
    // On a short footer m stays as it was.
    auto f = r.take(kBlockFooterSize);
    if (!f) return false;
    const auto b = *f;
    m.author = name_text(b.subspan(0, 8));
    m.family = name_text(b.subspan(8, 8));
    m.name = name_text(b.subspan(16, 8));
    m.version = b[24];
    m.checksum = be16(b, 26);
    return true;
}

Bytes build_block_image(BlockMeta& m, ByteSpan code, ByteSpan interface) {
    // The sizes are set in the caller's m before the header is written, since the header carries
    // them. add_length is an input: 10 bytes of code, 4 of interface and none added give a load
    // size of 36 + 10 + 4 + 36 = 86.
    m.code_size = std::uint16_t(code.size());
    m.sbb_length = std::uint16_t(interface.size());
    m.load_size = std::uint32_t(kBlockHeaderSize + code.size() + interface.size() + m.add_length + kBlockFooterSize);
    ByteWriter w;
    put_block_header(w, m);
    w.bytes(code).bytes(interface).zeros(m.add_length);
    put_block_footer(w, m);
    return w.take();
}

Result<BlockMeta> parse_block_image(ByteSpan image) {
    auto failed = [](std::string t) { return fail(ProtocolError::protocol(std::move(t))); };
    ByteReader r(image);
    auto m = read_block_header(r);
    if (!m) return failed("uploaded block has no valid header");
    if (m->load_size != image.size())
        return failed("uploaded block is " + std::to_string(image.size()) + " bytes, its header says " +
                      std::to_string(m->load_size));
    // Keeps the stated code from reaching into the footer: an 86-byte image allows a code size of
    // at most 14. It also ensures the 36 bytes that the footer read below needs.
    if (image.size() < kBlockHeaderSize + m->code_size + kBlockFooterSize)
        return failed("uploaded block is shorter than its code");
    // Finds the footer from the end, so the sections between need no parsing.
    ByteReader footer(image.subspan(image.size() - kBlockFooterSize));
    read_block_footer(footer, *m);
    return *m;
}

BlockInfo to_block_info(const BlockMeta& m) {
    BlockInfo i;
    i.block_type = std::string(m.type.name());
    i.block_number = m.number;
    i.language = block_language_name(m.language);
    i.flags = m.flags;
    i.load_size = m.load_size;
    i.code_size = m.code_size;
    i.local_data = m.local_data;
    i.sbb_length = m.sbb_length;
    i.checksum = m.checksum;
    // One byte holds both parts: 0x12 reads as 1.2.
    i.version = std::to_string(m.version >> 4) + "." + std::to_string(m.version & 0x0F);
    i.code_date = block_stamp_text(m.code_time);
    i.interface_date = block_stamp_text(m.interface_time);
    i.author = m.author;
    i.family = m.family;
    i.name = m.name;
    return i;
}

}  // namespace ostra::s7::wire
