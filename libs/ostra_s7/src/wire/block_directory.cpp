/*
 * Converts block directory payloads between bytes and structs: block names, counts per type, block
 * lists and the information on one block. The type letters link them, as names, counts and list
 * requests all go through the same letter table. Lists and counts are walked in fixed four-byte
 * steps, while block information reuses the header and footer code of the block image.
 */
#include "wire/block_directory.hpp"

namespace ostra::s7::wire {

using protocol::fail;

namespace {
// Indexed by the BlockType value and searched for the way back, so a change in the enum's order
// must be made here too.
constexpr std::uint8_t kLetters[] = {'8', 'E', 'C', 'A', 'B', 'D', 'F'};  // by BlockType order
// Order in which CPUs list the counts: OB, FB, FC, DB, SDB, SFC, SFB.
}  // namespace

std::uint8_t block_type_letter(BlockType type) { return kLetters[type]; }

std::optional<BlockType> block_type_from_letter(std::uint8_t letter) {
    for (std::uint8_t i = 0; i < std::size(kLetters); ++i)
        if (kLetters[i] == letter) return BlockType(static_cast<BlockType::Value>(i));
    return std::nullopt;
}

std::string block_file_name(const BlockFileName& f) {
    std::string s{char(kBlockTypePrefix), char(block_type_letter(f.type))};
    unsigned n = f.number;
    std::string digits(5, '0');
    // Fills the digits from the right, leaving leading zeros: DB 1 becomes 0A00001A. Five digits
    // hold the largest 16-bit number, 65535.
    for (int i = 4; i >= 0; --i, n /= 10) digits[std::size_t(i)] = char('0' + n % 10);
    return s + digits + f.file_system;
}

std::optional<BlockFileName> parse_block_file_name(ByteSpan b) {
    if (b.size() != 8 || b[0] != kBlockTypePrefix) return std::nullopt;
    auto type = block_type_from_letter(b[1]);
    if (!type) return std::nullopt;
    unsigned n = 0;
    for (std::size_t i = 2; i < 7; ++i) {
        if (b[i] < '0' || b[i] > '9') return std::nullopt;
        n = n * 10 + unsigned(b[i] - '0');
    }
    // Five digits can spell up to 99999, so 70000 is refused here rather than cut to 16 bits.
    if (n > 0xFFFF) return std::nullopt;
    return BlockFileName{*type, std::uint16_t(n), char(b[7])};
}

Bytes encode_block_counts(std::span<const RawBlockCount> counts) {
    ByteWriter w;
    for (const auto& c : counts) w.u8(kBlockTypePrefix).u8(block_type_letter(c.type)).u16(c.count);
    return w.take();
}

std::vector<BlockCount> decode_block_counts(ByteSpan payload) {
    std::vector<BlockCount> out;
    // Each entry is prefix, letter, count: 30 41 00 05 means five DBs. The prefix is not checked,
    // and a partial entry at the end is dropped.
    for (std::size_t at = 0; at + 4 <= payload.size(); at += 4) {
        auto type = block_type_from_letter(payload[at + 1]);
        if (!type) continue;
        out.push_back({std::string(type->name()), be16(payload, at + 2)});
    }
    return out;
}

Bytes encode_block_type(BlockType type) { return {kBlockTypePrefix, block_type_letter(type)}; }

std::optional<BlockType> decode_block_type(ByteSpan payload) {
    // Bytes after the first two are ignored, so a longer payload still decodes.
    if (payload.size() < 2 || payload[0] != kBlockTypePrefix) return std::nullopt;
    return block_type_from_letter(payload[1]);
}

void put_listed_blocks(ByteWriter& w, std::span<const ListedBlock> blocks) {
    for (const auto& b : blocks) w.u16(b.number).u8(b.flags).u8(b.language);
}

std::vector<ListedBlock> decode_listed_blocks(ByteSpan payload) {
    std::vector<ListedBlock> out;
    // Rounds down like the loop below: 10 bytes give two entries.
    out.reserve(payload.size() / kListedBlockSize);
    for (std::size_t at = 0; at + kListedBlockSize <= payload.size(); at += kListedBlockSize)
        out.push_back({be16(payload, at), payload[at + 2], payload[at + 3]});
    return out;
}

// The answer opens with 01, the block type byte 00, the length of what follows
// the next word (0x4a) and 22 00, then the block header from its "pp" marker,
// then the footer. The header's load size and lengths are the block's own.
Bytes encode_block_info(const BlockMeta& m) {
    ByteWriter w;
    // 0x4A is 74: the 2 bytes of the 0x2200 word plus 36 of header and 36 of footer. A change to
    // either size must change this number.
    w.u8(0x01).u8(0x00).u16(0x004A).u16(0x2200);
    put_block_header(w, m);
    put_block_footer(w, m);
    return w.take();
}

Result<BlockMeta> decode_block_info(ByteSpan payload) {
    ByteReader r(payload);
    // Passes over the six lead-in bytes without comparing them; the block marker is the first
    // content checked.
    if (!r.skip(6)) return fail(ProtocolError::protocol("block information too short"));
    auto m = read_block_header(r);
    if (!m) return fail(ProtocolError::protocol("block information has no valid block header"));
    // read_block_header has consumed exactly 36 bytes, so the reader now stands at the footer.
    if (!read_block_footer(r, *m)) return fail(ProtocolError::protocol("block information too short"));
    return *m;
}

}  // namespace ostra::s7::wire
