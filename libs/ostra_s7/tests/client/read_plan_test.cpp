/*
 * Checks how tags become read requests and how the answers become tag values again. Tags turn into
 * units, units are optionally merged into ranges, and a plan packs them into requests bounded by
 * the PDU size and an item limit. The answers then go, request by request, into an assembler that
 * joins the pieces of each unit. With merged ranges, a tag's bytes are cut back out of its range
 * through the merge result, so that result has to stay at hand until the values are read. The
 * answers are built here from patterned bytes, which makes a misplaced piece show up as a wrong
 * value.
 */
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "client/read_plan.hpp"

using namespace ostra::s7;
using namespace ostra::s7::wire;

namespace {

S7Tag tag(const char* address) { return *S7Tag::parse_address(address); }

std::size_t request_size(const PlannedRequest& r) { return kReadRequestHead + kRequestItemSize * r.size(); }
std::size_t response_size(const PlannedRequest& r) {
    std::size_t n = kReadResponseHead;
    // Items of odd length take a fill byte, except the last one. Lengths 1 and 2 add 1 + 1 + 2
    // bytes to their two item heads, while 2 and 1 add only 3.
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
    // The heads of the answer and of its one item take 18 of the 240 bytes, which leaves 222 for
    // data: 222 + 222 + 56 = 500.
    const std::size_t lengths[] = {222, 222, 56};
    const std::uint32_t starts[] = {0, 222, 444};
    for (std::size_t i = 0; i < 3; ++i) {
        ASSERT_EQ((*plan)[i].size(), 1u);
        EXPECT_EQ((*plan)[i][0].length, lengths[i]);
        // Item addresses count bits, so the piece starting 222 bytes in has address 1776.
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
            // Each unit here is small enough to stay in one piece, so the unit numbers must run 0,
            // 1, 2 and on across request borders. A skipped, repeated or swapped unit breaks the
            // run.
            for (const auto& p : r) EXPECT_EQ(p.unit, next++);
        }
        EXPECT_EQ(next, units.size());
    }
}

TEST(ReadPlan, TwentyItemsAtMostAndFewerWhenTheRequestWouldNotFit) {
    std::vector<ReadUnit> units(40, value_unit(tag("DB1.DBW0")));
    EXPECT_EQ((*plan_reads(units, 960))[0].size(), 20u);
    // At 960 the item limit decides. At 240 the request does, since each item adds a fixed
    // description to it and a twentieth would pass 240 bytes, although the answer to 20 words
    // would still fit.
    EXPECT_EQ((*plan_reads(units, 240))[0].size(), 19u);
}

TEST(ReadPlan, RefusesAPduTooSmallForAnyItem) {
    const ReadUnit units[] = {value_unit(tag("MW0"))};
    // 16 bytes do not even hold the 18 bytes of heads that an answer with one item needs, so
    // planning must return an error instead of an empty plan.
    auto plan = plan_reads(units, 16);
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().display(), "PDU size 16 is too small for a read");
}

TEST(UnitAssembler, APieceThatFailedOrCameBackShortSpoilsItsUnit) {
    S7Tag big = tag("DB2.DBB0");
    // At PDU 240 this is cut into pieces of 222 and 78 bytes, so the assembler has to join two
    // answers.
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
            // The return code says success, so only the length check can reject this unit.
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
    // Every piece is answered from the start of the filler, so the values begin again at the
    // second piece: byte 222 is 0 and byte 299 is 299 - 222 = 77.
    EXPECT_EQ((*first)[222], 0) << "the second piece lands after the first";
    EXPECT_EQ((*first)[299], 77);
    EXPECT_TRUE(a.bytes(1));
    EXPECT_FALSE(a.bytes(2));
}

// A PLC's memory as the plan reads it: every (area, block) a byte image
// filled with a pattern that differs from byte to byte and block to block.
std::uint8_t memory_byte(const VarItem& item, std::size_t byte) {
    // Neighbouring bytes differ by 7 and neighbouring block numbers by 13, modulo 256, so data cut
    // one byte off or taken from the next block does not match. The pattern repeats after 256
    // bytes.
    return std::uint8_t(byte * 7 + item.db_number * 13 + int(item.area) * 31 + 1);
}

// Answers every request of a plan from that memory; `refused` names ranges the PLC refuses.
UnitAssembler answer(const std::vector<PlannedRequest>& plan, std::span<const ReadUnit> ranges,
                     std::vector<Bytes>& store, const std::set<std::size_t>& refused = {}) {
    UnitAssembler a(ranges);
    for (const auto& r : plan) {
        std::vector<ItemData> answers;
        for (const auto& p : r) {
            // The spans in the answers point into these buffers. When the store grows, its
            // elements are moved and keep their heap memory, so earlier spans stay valid. The
            // caller owns the store, so the bytes also outlive this function.
            Bytes& b = store.emplace_back();
            for (std::size_t i = 0; i < p.length; ++i) b.push_back(memory_byte(p.item, p.item.bit_address / 8 + i));
            // A refused range still carries its full data, so it can fail only by its return code.
            // The numbers in the refused set are range indexes, not tag indexes.
            answers.push_back({std::uint8_t(refused.contains(p.unit) ? 0x05 : kReturnOk), ByteSpan(b)});
        }
        a.accept(r, answers);
    }
    return a;
}

// Tag lists the merged plan is measured on: dense, scattered over blocks and areas, mixed sizes.
std::vector<S7Tag> tag_list(std::string_view kind) {
    std::vector<S7Tag> tags;
    auto add = [&](const std::string& a) { tags.push_back(tag(a.c_str())); };
    if (kind == "dense")
        for (int i = 0; i < 200; ++i) add("DB1.DBW" + std::to_string(2 * i));
    if (kind == "scattered")
        // Six blocks and areas, each a run of words with every fifth place left out.
        for (int i = 0, slot = 0; i < 200; ++slot) {
            // The slot advances on skipped places too, but i only when a tag is added, so the list
            // still ends at 200 tags. Slot 4 is skipped, slot 5 gives MW0, slot 6 IW2 and slot 7
            // DB1.DBW2.
            if (slot % 5 == 4) continue;
            const char* blocks[] = {"DB1.DBW", "DB2.DBW", "DB5.DBW", "DB10.DBW", "MW", "IW"};
            add(blocks[i % 6] + std::to_string((slot / 6) * 2));
            ++i;
        }
    if (kind == "mixed")
        for (int i = 0; i < 120; ++i) {
            // Tags start every 4 bytes but are 1, 1, 2 and 4 bytes long, so the gaps between them
            // are 3, 3, 2 and 0 bytes.
            const std::string at = std::to_string(i * 4);
            const char* kinds[] = {"DB7.DBX", "DB7.DBB", "DB7.DBW", "DB7.DBD"};
            add(std::string(kinds[i % 4]) + at + (i % 4 == 0 ? ".3" : ""));
        }
    return tags;
}

TEST(MergedPlan, EveryTagIsCutBackExactlyAndEveryRequestFits) {
    for (auto kind : {"dense", "scattered", "mixed"}) {
        for (std::uint16_t pdu : {240, 480, 960}) {
            SCOPED_TRACE(std::string(kind) + " at PDU " + std::to_string(pdu));
            const auto tags = tag_list(kind);
            std::vector<ReadUnit> units;
            for (const auto& t : tags) units.push_back(value_unit(t));
            auto best = plan_merged_reads(units, pdu);
            ASSERT_TRUE(best);
            const auto& merged = best->merged;
            const auto* plan = &best->requests;
            // Never more than one request above the answer bytes' lower bound.
            std::size_t value_bytes = 0;
            for (const auto& u : units) value_bytes += u.byte_length;
            const std::size_t capacity = pdu - kReadResponseHead - kDataItemHead;
            // Rounds the division up and allows one more. The dense list has 400 value bytes, so
            // at PDU 240 with 222 bytes per answer the bound is 2 + 1 = 3 requests.
            EXPECT_LE(plan->size(), (value_bytes + capacity - 1) / capacity + 1);
            for (const auto& r : *plan) {
                EXPECT_LE(r.size(), kMaxItemsPerRequest);
                EXPECT_LE(request_size(r), pdu);
                EXPECT_LE(response_size(r), pdu);
            }
            std::vector<Bytes> store;
            // The plan's unit numbers refer to the merged ranges, so the assembler is built on
            // those and not on the tags' own units.
            const auto got = answer(*plan, merged.ranges, store);
            for (std::size_t i = 0; i < tags.size(); ++i) {
                auto bytes = got.bytes(merged, i);
                ASSERT_TRUE(bytes);
                ASSERT_EQ(bytes->size(), units[i].byte_length);
                // Only area and block matter here, because the byte position is passed to
                // memory_byte separately.
                const VarItem where{tags[i].area, tags[i].db_number, 0, kItemTsByte, 1};
                for (std::size_t k = 0; k < bytes->size(); ++k)
                    ASSERT_EQ((*bytes)[k], memory_byte(where, tags[i].byte_offset + k)) << i;
            }
        }
    }
}

TEST(MergedPlan, NeighboursJoinWhenTheGapCostsLessThanAnItem) {
    struct Case {
        const char* name;
        std::vector<const char*> tags;
        std::size_t ranges;
    };
    const Case cases[] = {
        {"bits of one byte and the word after it", {"DB1.DBX0.0", "DB1.DBX0.7", "DB1.DBW2"}, 1},
        {"a gap of 16 bytes", {"DB1.DBW0", "DB1.DBW18"}, 1},
        {"a gap of 17 bytes", {"DB1.DBW0", "DB1.DBW19"}, 2},
        {"other blocks and areas stay apart", {"DB1.DBW0", "DB2.DBW0", "MW0", "IW0"}, 4},
        {"the same tag twice", {"MW4", "MW4", "MB5"}, 1},
    };
    for (const auto& c : cases) {
        std::vector<ReadUnit> units;
        for (auto t : c.tags) units.push_back(value_unit(tag(t)));
        // The last argument is the widest gap that is still read along. DBW0 ends before byte 2,
        // so DBW18 leaves a gap of 16 and joins, while DBW19 leaves 17 and starts a new range.
        EXPECT_EQ(merge_units(units, 480, 16).ranges.size(), c.ranges) << c.name;
    }
    // A range never grows past what one answer carries; a larger tag stays alone and is split.
    S7Tag big = tag("DB2.DBB10");
    // The tag covers bytes 10 to 609, so the gaps to its neighbours are 8 and 2 bytes, narrow
    // enough to join. It stays alone because 600 bytes exceed the 480 - 18 = 462 that one answer
    // carries.
    big.count = 600;
    const ReadUnit units[] = {value_unit(tag("DB2.DBW0")), value_unit(big), value_unit(tag("DB2.DBW612"))};
    const auto merged = merge_units(units, 480, 16);
    ASSERT_EQ(merged.ranges.size(), 3u);
    // The 604 bytes of the three ranges need at least two answers, so the split tag must share its
    // requests with the small ones.
    EXPECT_EQ((*plan_reads(merged.ranges, 480, Packing::Fill)).size(), 2u);
}

TEST(MergedPlan, ARefusedRangeFailsOnlyTheTagsInsideIt) {
    const char* names[] = {"DB1.DBW0", "DB1.DBW2", "DB2.DBW0", "MB0"};
    std::vector<ReadUnit> units;
    for (auto t : names) units.push_back(value_unit(tag(t)));
    const auto merged = merge_units(units, 480, 16);
    ASSERT_EQ(merged.ranges.size(), 3u);
    auto plan = *plan_reads(merged.ranges, 480, Packing::Fill);
    std::vector<Bytes> store;
    // Finds the range through the first tag's slice, so the test does not depend on the order of
    // the ranges. The first two tags are adjoining words of DB1 and share it.
    const auto got = answer(plan, merged.ranges, store, {merged.slices[0].range});
    EXPECT_FALSE(got.bytes(merged, 0));
    EXPECT_FALSE(got.bytes(merged, 1));
    EXPECT_TRUE(got.bytes(merged, 2));
    EXPECT_TRUE(got.bytes(merged, 3));
}

TEST(MergedPlan, FillingCutsARangeAtTheEndOfAnAnswer) {
    // Five ranges of 160 bytes: whole ones need three requests at 480, filled ones two.
    std::vector<ReadUnit> ranges;
    for (int db = 1; db <= 5; ++db) {
        S7Tag t = tag(("DB" + std::to_string(db) + ".DBB0").c_str());
        t.count = 160;
        ranges.push_back(value_unit(t));
    }
    // With item heads, two whole ranges fill 14 + 2 * 164 = 342 bytes and a third would make 506.
    // Filling puts 134 bytes of the third range into the first answer and leaves 26 for the
    // second.
    EXPECT_EQ(plan_reads(ranges, 480, Packing::Whole)->size(), 3u);
    auto filled = *plan_reads(ranges, 480, Packing::Fill);
    EXPECT_EQ(filled.size(), 2u);
    std::vector<Bytes> store;
    const auto got = answer(filled, ranges, store);
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        auto b = got.bytes(i);
        ASSERT_TRUE(b);
        // The last byte is the telling one: in the range that was cut it comes from the second
        // request.
        EXPECT_EQ((*b)[159], memory_byte(ranges[i].item, 159));
    }
}

}  // namespace
