/*
 * Checks the textual block address, the block request frames and the parsers for list, upload and
 * delete answers. The requests are compared as bytes. For the answers, list_reply puts a valid
 * header in front of a data part, so a test only spells out the data it is about; the error cases
 * write the bare header by hand. Across the three answer parsers, a nonzero error word in the
 * header is reported as an error, while short list or upload data still counts as success.
 */
#include <gtest/gtest.h>

#include "wire/blocks.hpp"
#include "hex.hpp"

using namespace ostra::s7;
using namespace ostra::s7::wire;
using testing_support::from_hex;
using testing_support::normalize_hex;
using testing_support::to_hex;

namespace {

// Bytes 8 and 9 of the header are the data length, high byte first, so ten data bytes give 00 0a.
// The last two header bytes stay zero, meaning no error; without a matching length the reply would
// contradict itself.
std::vector<std::uint8_t> list_reply(const char* data_hex) {
    auto data = from_hex(data_hex);
    auto pdu = from_hex("32 07 00 00 00 01 00 00 00 00 00 00");
    pdu[8] = std::uint8_t(data.size() >> 8);
    pdu[9] = std::uint8_t(data.size());
    pdu.insert(pdu.end(), data.begin(), data.end());
    return pdu;
}

// An address is an underscore, a two-character type code and five digits padded with zeros, so 12
// becomes 00012. Parsing refuses 99999, which does not fit 16 bits, and an unknown type code.
TEST(BlockAddress, TypeCodeAndFiveDigits) {
    EXPECT_EQ(block_address(BlockType::DB, 1), "_0500001");
    EXPECT_EQ(block_address(BlockType::FC, 12), "_0C00012");
    EXPECT_EQ(block_address(BlockType::DB, 65535), "_0565535");
    auto parsed = parse_block_address("_0E00007");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->first, BlockType::FB);
    EXPECT_EQ(parsed->second, 7);
    EXPECT_FALSE(parse_block_address("_0599999"));
    EXPECT_FALSE(parse_block_address("_0X00001"));
}

// The parameter length 0x10 covers eight fixed bytes and the eight address characters; the 08
// before them is the address length.
TEST(BlockRequests, Frames) {
    EXPECT_EQ(to_hex(build_delete_request(5, BlockType::FB, 7)),
              normalize_hex("32 01 00 00 00 05 00 10 00 00 1E 00 00 00 00 00 01 08 5f 30 45 30 30 30 30 37"));
    EXPECT_EQ(to_hex(build_upload_request(5, BlockType::OB, 1)),
              normalize_hex("32 01 00 00 00 05 00 10 00 00 1C 00 00 00 00 00 01 08 5f 30 41 30 30 30 30 31"));
    EXPECT_EQ(build_block_list_request(1).size(), 29u);
}

TEST(BlockList, GroupsAndShortData) {
    using L = std::vector<BlockListEntry>;
    // A group is a type code, a count and that many 16-bit numbers. A four-byte head starting with
    // FF is skipped when present. 41 03 00 01 announces three numbers but holds one, so one is
    // returned; 41 01 holds none and gives an empty list. An unknown type code keeps its entry
    // under the name Unknown.
    const std::pair<const char*, L> cases[] = {
        {"FF 00 00 08 41 02 00 01 00 02", L{{"DB", 1}, {"DB", 2}}},
        {"38 01 00 05", L{{"OB/FB/FC", 5}}},
        {"43 01 00 03", L{{"Unknown", 3}}},
        {"41 03 00 01", L{{"DB", 1}}},
        {"41 01", L{}},
    };
    for (const auto& [hex, expected] : cases) {
        SCOPED_TRACE(hex);
        auto r = parse_block_list_response(list_reply(hex));
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, expected);
    }
    // The error word is the last two bytes of the twelve-byte header.
    EXPECT_EQ(parse_block_list_response(from_hex("32 07 00 00 00 01 00 00 00 00 d2 41")).error().display(),
              "PLC error 0xD241 (function not allowed in the current protection level)");
}

TEST(Upload, StripsTheHeadAndReportsErrors) {
    EXPECT_EQ(to_hex(*parse_upload_response(list_reply("FF 09 00 04 DE AD BE EF"))), "de ad be ef");
    // Data shorter than the four-byte head gives an empty result, not an error, so callers must
    // check for emptiness themselves.
    EXPECT_TRUE(parse_upload_response(list_reply("01 02 03"))->empty());
    EXPECT_EQ(parse_upload_response(from_hex("32 07 00 00 00 01 00 00 00 00 d2 09")).error().display(),
              "PLC error 0xD209 (object does not exist)");
}

TEST(Delete, ErrorWord) {
    EXPECT_TRUE(parse_delete_response(from_hex("32 03 00 00 00 01 00 00 00 00 00 00")));
    EXPECT_EQ(parse_delete_response(from_hex("32 03 00 00 00 01 00 00 00 00 d2 09")).error().display(),
              "PLC error 0xD209 (object does not exist)");
    // Three bytes cannot hold the error word, so the length has to be checked before it is read.
    EXPECT_EQ(parse_delete_response(from_hex("32 03 00")).error().display(), "Delete response too short");
}

}  // namespace
