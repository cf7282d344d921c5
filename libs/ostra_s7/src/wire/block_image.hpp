#pragma once
// A block as load memory holds it and an upload carries it: a 36-byte header,
// the code (a DB's data), the interface section and a 36-byte footer. The same
// fields answer a block information request.
#include <string>

#include "wire/bytes.hpp"
#include "wire/frames.hpp"
#include "ostra/s7/types.hpp"

namespace ostra::s7::wire {

inline constexpr std::size_t kBlockHeaderSize = 36;
inline constexpr std::size_t kBlockFooterSize = 36;

enum : std::uint8_t {
    kBlockMarker = 0x70,         // the two bytes "pp" that open every block
    kBlockFormat = 0x01,         // block format version after the marker
    kBlockLangStl = 0x01,        // statement list
    kBlockLangLad = 0x02,        // ladder
    kBlockLangFbd = 0x03,        // function block diagram
    kBlockLangScl = 0x04,        // structured text
    kBlockLangDb = 0x05,         // data block
    kBlockLangGraph = 0x06,      // sequential chart
};

// A block's time stamp: milliseconds since midnight and days since 1984-01-01.
struct BlockStamp {
    std::uint32_t ms = 0;
    std::uint16_t days = 0;
    bool operator==(const BlockStamp&) const = default;
};
// "YYYY-MM-DDThh:mm:ss.mmm"
std::string block_stamp_text(BlockStamp s);
BlockStamp block_stamp_from_epoch_ms(std::int64_t ms);

// The fields of a block's header and footer, in wire units.
struct BlockMeta {
    BlockType type;
    std::uint16_t number = 0;
    std::uint8_t flags = 0;
    std::uint8_t language = 0;
    std::uint32_t load_size = 0;
    std::uint32_t security = 0;
    BlockStamp code_time, interface_time;
    std::uint16_t sbb_length = 0, add_length = 0, local_data = 0, code_size = 0;
    std::string author, family, name;  // at most 8 characters each
    std::uint8_t version = 0;          // high nibble major, low nibble minor
    std::uint16_t checksum = 0;
    bool operator==(const BlockMeta&) const = default;
};

// Sub-block type code in block headers: 0x08 OB, 0x0A DB, 0x0C FC, ...
std::uint8_t block_subtype_code(BlockType type);
std::optional<BlockType> block_type_from_subtype(std::uint8_t code);
// "STL", "LAD", "DB", ... or "0xNN" for codes without a name.
std::string block_language_name(std::uint8_t code);

void put_block_header(ByteWriter& w, const BlockMeta& m);
void put_block_footer(ByteWriter& w, const BlockMeta& m);
// Reads the 36 header bytes at the reader's position.
std::optional<BlockMeta> read_block_header(ByteReader& r);
// Reads the footer's name fields, version and checksum into m.
bool read_block_footer(ByteReader& r, BlockMeta& m);

// The whole block; sizes and load size in m are set from the parts.
Bytes build_block_image(BlockMeta& m, ByteSpan code, ByteSpan interface);
// Header and footer of an uploaded block; fails when its sizes do not add up.
Result<BlockMeta> parse_block_image(ByteSpan image);

BlockInfo to_block_info(const BlockMeta& m);

}  // namespace ostra::s7::wire
