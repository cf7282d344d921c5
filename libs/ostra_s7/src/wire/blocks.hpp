#pragma once
// Block list, upload and delete requests and their replies.
#include "wire/bytes.hpp"
#include "wire/frames.hpp"
#include "ostra/s7/types.hpp"

namespace ostra::s7::wire {

enum : std::uint8_t {
    kFnBlockList = 0x1A,    // list the blocks held in the CPU
    kFnUpload = 0x1C,       // return one block's bytes
    kFnDeleteBlock = 0x1E,  // remove one block
};

// "_" + two-character type code + five-digit number, e.g. _0500001 for DB 1.
std::string block_address(BlockType type, std::uint16_t number);
std::optional<std::pair<BlockType, std::uint16_t>> parse_block_address(std::string_view text);
// Group code of a block list reply to the name shown for its blocks.
std::string block_group_name(std::uint8_t code);

Bytes build_block_list_request(std::uint16_t pdu_ref);
Bytes build_upload_request(std::uint16_t pdu_ref, BlockType type, std::uint16_t number);
Bytes build_delete_request(std::uint16_t pdu_ref, BlockType type, std::uint16_t number);

Result<std::vector<BlockListEntry>> parse_block_list_response(ByteSpan pdu);
Result<Bytes> parse_upload_response(ByteSpan pdu);
Result<void> parse_delete_response(ByteSpan pdu);

}  // namespace ostra::s7::wire
