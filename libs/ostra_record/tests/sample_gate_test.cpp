// What reaches the file under each trigger: changes beyond a deadband, and the
// pre- and post-trigger windows around a Bool's edge.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ostra/record/sample_gate.hpp"

namespace ostra::record {
namespace {

using Values = std::vector<std::optional<SampleValue>>;

// The times of the samples of one tag, to compare windows at a glance.
std::vector<std::int64_t> times_of(const std::vector<Sample>& out, std::size_t tag) {
    std::vector<std::int64_t> t;
    for (const auto& s : out)
        if (s.tag == tag) t.push_back(s.t_ms);
    return t;
}

TEST(SampleGate, EveryPollWritesEachValueButNoneOfAFailedItem) {
    SampleGate g({}, 2);
    std::vector<Sample> out;
    g.poll(0, {SampleValue(1.5), std::nullopt}, out);
    g.poll(100, {SampleValue(1.5), SampleValue(std::string("on"))}, out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(times_of(out, 0), (std::vector<std::int64_t>{0, 100}));
    EXPECT_EQ(times_of(out, 1), (std::vector<std::int64_t>{100}));
}

TEST(SampleGate, OnChangeComparesWithTheLastWrittenValue) {
    TriggerConfig c;
    c.mode = TriggerMode::OnChange;
    c.deadband = 0.5;
    SampleGate g(c, 2);
    std::vector<Sample> out;
    // Creeping by 0.3 a poll: each step is inside the band, the sum is not.
    const double creeping[] = {10.0, 10.3, 10.6, 10.9, 11.2};
    const char* texts[] = {"a", "a", "b", "b", "a"};
    for (int i = 0; i < 5; ++i) g.poll(i * 100, {SampleValue(creeping[i]), SampleValue(std::string(texts[i]))}, out);
    EXPECT_EQ(times_of(out, 0), (std::vector<std::int64_t>{0, 200, 400})) << "10.6 is past 10.0 + 0.5, 11.2 past 10.6 + 0.5";
    EXPECT_EQ(times_of(out, 1), (std::vector<std::int64_t>{0, 200, 400})) << "text changes whatever the deadband";

    // After a gap the first value is written even when it equals the last one.
    g.gap();
    out.clear();
    g.poll(1000, {SampleValue(11.0), SampleValue(std::string("a"))}, out);
    EXPECT_EQ(out.size(), 2u);
}

// Tag 0 is the Bool; tag 1 a value. Polls every 100 ms; the window is 300 ms before and 200 ms after.
struct EdgeCase {
    const char* name;
    EdgeKind edge;
    std::vector<int> bits;  // the Bool at t = 0, 100, 200, ...; -1 for a gap before that poll
    std::vector<std::int64_t> written;
};

TEST(SampleGate, EdgeWindows) {
    const EdgeCase cases[] = {
        {"rising edge at 500: 200..500 from memory, 600 and 700 after", EdgeKind::Rising,
         {0, 0, 0, 0, 0, 1, 1, 1, 1, 1}, {200, 300, 400, 500, 600, 700}},
        {"falling edge", EdgeKind::Falling, {1, 1, 1, 1, 0, 0, 0, 0, 0}, {100, 200, 300, 400, 500, 600}},
        {"a rising edge is not a falling one", EdgeKind::Falling, {0, 0, 1, 1, 1}, {}},
        {"an edge inside the window stretches it", EdgeKind::Rising,
         {0, 0, 0, 1, 0, 1, 0, 0, 0, 0}, {0, 100, 200, 300, 400, 500, 600, 700}},
        {"a value starting high is no edge", EdgeKind::Rising, {1, 1, 1}, {}},
        {"no edge across a gap, and nothing from before the gap", EdgeKind::Rising,
         {0, 0, -1, 1, 0, 1, 1, 1, 1, 1}, {200, 300, 400, 500, 600}},
    };
    for (const auto& c : cases) {
        TriggerConfig config;
        config.mode = TriggerMode::Edge;
        config.edge = c.edge;
        config.edge_tag = 0;
        config.pre_ms = 300;
        config.post_ms = 200;
        SampleGate g(config, 2);
        std::vector<Sample> out;
        std::int64_t t = 0;
        for (int b : c.bits) {
            if (b < 0) {
                g.gap();
                continue;
            }
            g.poll(t, {SampleValue(std::int64_t(b)), SampleValue(double(t) / 10)}, out);
            t += 100;
        }
        EXPECT_EQ(times_of(out, 1), c.written) << c.name;
        EXPECT_EQ(times_of(out, 0), c.written) << c.name;
    }
}

TEST(EdgeSpec, Forms) {
    EXPECT_EQ(parse_edge_spec("DB1.DBX20.1:rising")->tag, "DB1.DBX20.1");
    EXPECT_EQ(parse_edge_spec("DB1.DBX20.1:Bool:falling")->tag, "DB1.DBX20.1:Bool");
    EXPECT_EQ(parse_edge_spec("DB1.DBX20.1:falling")->edge, EdgeKind::Falling);
    for (const char* bad : {"DB1.DBX20.1", "DB1.DBX20.1:up", ":rising", ""}) EXPECT_FALSE(parse_edge_spec(bad)) << bad;
}

}  // namespace
}  // namespace ostra::record
