/*
 * Checks how plan_reads spreads read units over requests and how UnitAssembler puts the answers
 * together again. A tag becomes a unit through value_unit, the plan splits or groups units to suit
 * the PDU size, and the assembler takes each planned request with its answers before bytes is
 * asked for a unit. The two size helpers work out frame sizes from the finished plan, so the
 * limits are checked by separate arithmetic.
 */
#include <gtest/gtest.h>

#include "read_plan.hpp"

using namespace ostra::s7;
using namespace ostra::s7::wire;

namespace {

S7Tag tag(const char* address) { return *S7Tag::parse_address(address); }

std::size_t request_size(const PlannedRequest& r) { return kReadRequestHead + kRequestItemSize * r.size(); }
std::size_t response_size(const PlannedRequest& r) {
    std::size_t n = kReadResponseHead;
    // An item of odd length is followed by a fill byte unless it is the last: lengths 1 and 2 add
    // 4 + 1 + 1 and then 4 + 2 bytes.
    for (std::size_t i = 0; i < r.size(); ++i) n += kDataItemHead + r[i].length + ((r[i].length % 2 && i + 1 < r.size()) ? 1 : 0);
    return n;
}

TEST(ReadPlan, LargeRangeIsSplitIntoPiecesThatFit) {
    S7Tag big = tag("DB2.DBB0");
    big.count = 500;
    const ReadUnit units[] = {value_unit(big)};
    auto plan = plan_reads(units, 240);
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->size(), 3u);
    // A PDU of 240 leaves 222 bytes after 14 bytes of response head and 4 of item head; two such
    // pieces cover 444 of the 500 bytes, so 56 remain.
    const std::size_t lengths[] = {222, 222, 56};
    const std::uint32_t starts[] = {0, 222, 444};
    for (std::size_t i = 0; i < 3; ++i) {
        ASSERT_EQ((*plan)[i].size(), 1u);
        EXPECT_EQ((*plan)[i][0].length, lengths[i]);
        EXPECT_EQ((*plan)[i][0].item.bit_address, starts[i] * 8);
        EXPECT_EQ((*plan)[i][0].item.count, lengths[i]);
    }
}

TEST(ReadPlan, EveryRequestAndResponseFitsAndItemsStayInOrder) {
    for (std::uint16_t pdu : {240, 480, 960}) {
        std::vector<ReadUnit> units;
        const char* kinds[] = {"DB1.DBX0.1", "DB1.DBW2", "DB1.DBD4", "MB7", "DB1.DBB9"};
        for (int i = 0; i < 300; ++i) units.push_back(value_unit(tag(kinds[i % 5])));
        auto plan = plan_reads(units, pdu);
        ASSERT_TRUE(plan);
        std::size_t next = 0;
        for (const auto& r : *plan) {
            EXPECT_LE(r.size(), kMaxItemsPerRequest);
            EXPECT_LE(request_size(r), pdu);
            EXPECT_LE(response_size(r), pdu);
            for (const auto& p : r) EXPECT_EQ(p.unit, next++);
        }
        EXPECT_EQ(next, units.size());
    }
}

TEST(ReadPlan, TwentyItemsAtMostAndFewerWhenTheRequestWouldNotFit) {
    std::vector<ReadUnit> units(40, value_unit(tag("DB1.DBW0")));
    EXPECT_EQ((*plan_reads(units, 960))[0].size(), 20u);
    // Twenty items of 12 bytes behind a 12-byte head need 252 bytes, nineteen need exactly 240.
    // The answers are smaller here, so the request sets the limit.
    EXPECT_EQ((*plan_reads(units, 240))[0].size(), 19u);
}

TEST(ReadPlan, RefusesAPduTooSmallForAnyItem) {
    const ReadUnit units[] = {value_unit(tag("MW0"))};
    auto plan = plan_reads(units, 16);
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().display(), "Read failed: PDU size 16 is too small for a read");
}

TEST(UnitAssembler, APieceThatFailedOrCameBackShortSpoilsItsUnit) {
    S7Tag big = tag("DB2.DBB0");
    big.count = 300;
    const ReadUnit units[] = {value_unit(big), value_unit(tag("MW0")), value_unit(tag("MW2"))};
    auto plan = *plan_reads(units, 240);
    UnitAssembler a(units);
    const Bytes one_byte(1, 0x01);
    Bytes filler(300);
    for (std::size_t i = 0; i < filler.size(); ++i) filler[i] = std::uint8_t(i);
    for (const auto& r : plan) {
        std::vector<ItemData> answers;
        for (const auto& p : r) {
            if (p.unit == 2) answers.push_back({kReturnOk, ByteSpan(one_byte)});  // one byte for a word
            else answers.push_back({kReturnOk, ByteSpan(filler).first(p.length)});
        }
        a.accept(r, answers);
    }
    auto first = a.bytes(0);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->size(), 300u);
    EXPECT_EQ((*first)[0], 0);
    EXPECT_EQ((*first)[221], 221);
    // Each piece is filled from the start of filler, so unit byte 222 must equal filler[0] and
    // byte 299 filler[77]; a piece put in the wrong place would show.
    EXPECT_EQ((*first)[222], 0) << "the second piece lands after the first";
    EXPECT_EQ((*first)[299], 77);
    EXPECT_TRUE(a.bytes(1));
    EXPECT_FALSE(a.bytes(2));
}

}  // namespace
