// What a client wrote, as bit ranges: merging, overlap and release.
#include <gtest/gtest.h>

#include "sim/held_ranges.hpp"

namespace ostra::s7::sim {
namespace {

constexpr std::uint8_t kDb = 0x84, kM = 0x83;

TEST(HeldRanges, MergesTouchingWritesOfOneAreaOnly) {
    HeldRanges h;
    h.hold({kDb, 1, 0, 8});
    h.hold({kDb, 1, 8, 16});    // touches: one range
    h.hold({kDb, 2, 0, 8});     // another data block
    h.hold({kM, 0, 4, 12});     // another area
    h.hold({kDb, 1, 32, 32});   // empty: nothing
    EXPECT_EQ(h.ranges(), (std::vector<BitRange>{{kDb, 1, 0, 16}, {kDb, 2, 0, 8}, {kM, 0, 4, 12}}));
    h.hold({kDb, 1, 12, 40});   // overlaps: grows the first
    EXPECT_TRUE(h.overlaps({kDb, 1, 39, 40}));
    EXPECT_FALSE(h.overlaps({kDb, 1, 40, 48}));
}

TEST(HeldRanges, OverlapAndReleaseByTag) {
    struct Case {
        BitRange probe;
        bool held;
    };
    HeldRanges h;
    h.hold({kDb, 1, 64, 65});  // DB1.DBX8.0
    const Case cases[] = {
        {{kDb, 1, 64, 65}, true},    // the bit itself
        {{kDb, 1, 65, 66}, false},   // the next bit of the byte
        {{kDb, 1, 64, 72}, true},    // the byte holding it
        {{kDb, 3, 64, 65}, false},   // same offset, other block
    };
    for (const auto& c : cases) EXPECT_EQ(h.overlaps(c.probe), c.held) << c.probe.db << ":" << c.probe.begin;
    h.release({kDb, 1, 64, 72});
    EXPECT_TRUE(h.ranges().empty());

    // A write that spans two points, then one of them released: the other stays held.
    h.hold({kDb, 1, 32, 64});  // DB1.DBD4
    h.hold({kDb, 1, 64, 65});  // DB1.DBX8.0, touching: merged
    h.release({kDb, 1, 32, 64});
    EXPECT_EQ(h.ranges(), (std::vector<BitRange>{{kDb, 1, 64, 65}}));
}

TEST(HeldRanges, ScatteredWritesStopAtTheLimit) {
    HeldRanges h;
    for (std::uint32_t i = 0; i < HeldRanges::kMaxRanges + 10; ++i) h.hold({kDb, 1, i * 2, i * 2 + 1});
    EXPECT_EQ(h.ranges().size(), HeldRanges::kMaxRanges);
}

}  // namespace
}  // namespace ostra::s7::sim
