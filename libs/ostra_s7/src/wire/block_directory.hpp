#pragma once
// Payloads of the block directory services (user data, function group 3):
// counts per type, the list of one type and one block's information. Only the
// payloads after the data-section header; user_data.hpp frames them.
#include <optional>
#include <vector>

#include "wire/block_image.hpp"
#include "wire/bytes.hpp"

namespace ostra::s7::wire {

enum : std::uint8_t {
    kBlockTypePrefix = 0x30,  // ASCII "0" before every type letter
    kFileSystemActive = 'A',  // the CPU's active (RAM) file system
    kFileSystemPassive = 'B', // the name a delete request carries
};

// The letter naming a block type in payloads and file names: "8" OB, "A" DB, ...
std::uint8_t block_type_letter(BlockType type);
std::optional<BlockType> block_type_from_letter(std::uint8_t letter);

// "0A00001A": prefix, type letter, five digits, file system.
struct BlockFileName {
    BlockType type;
    std::uint16_t number = 0;
    char file_system = kFileSystemActive;
    bool operator==(const BlockFileName&) const = default;
};
std::string block_file_name(const BlockFileName& f);
std::optional<BlockFileName> parse_block_file_name(ByteSpan bytes);

// Counts: "0", type letter and a 2-byte count, for each type.
struct RawBlockCount {
    BlockType type;
    std::uint16_t count = 0;
};
Bytes encode_block_counts(std::span<const RawBlockCount> counts);
// Types the answer does not name are left out; unknown letters are skipped.
std::vector<BlockCount> decode_block_counts(ByteSpan payload);

// The request of a list: "0" and the type letter.
Bytes encode_block_type(BlockType type);
std::optional<BlockType> decode_block_type(ByteSpan payload);

// One entry of a list: number, flags, language; 4 bytes each.
struct ListedBlock {
    std::uint16_t number = 0;
    std::uint8_t flags = 0;
    std::uint8_t language = 0;
    bool operator==(const ListedBlock&) const = default;
};
inline constexpr std::size_t kListedBlockSize = 4;
void put_listed_blocks(ByteWriter& w, std::span<const ListedBlock> blocks);
// A trailing partial entry is dropped.
std::vector<ListedBlock> decode_listed_blocks(ByteSpan payload);

// Block information answer: a fixed lead-in, then header fields and footer.
Bytes encode_block_info(const BlockMeta& m);
Result<BlockMeta> decode_block_info(ByteSpan payload);

}  // namespace ostra::s7::wire
