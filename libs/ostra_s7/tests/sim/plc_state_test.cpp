/*
 * Drives the simulated CPU's mode and diagnostic buffer without a connection. It checks that
 * entries come out newest first, that a repeated mode adds none, and that a full buffer drops its
 * oldest.
 */
#include <gtest/gtest.h>

#include "sim/plc_state.hpp"
#include "values/date_time.hpp"
#include "values/diag_events.hpp"

using namespace ostra::s7::sim;

namespace {

std::vector<std::uint16_t> events(const PlcState& s) {
    std::vector<std::uint16_t> out;
    for (const auto& r : s.diagnostics()) out.push_back(r.event_number);
    return out;
}

TEST(PlcState, ModeChangesAreRecordedNewestFirst) {
    PlcState s;
    EXPECT_EQ(s.mode(), CpuMode::Run);
    EXPECT_EQ(events(s), (std::vector<std::uint16_t>{kEvStartupToRun, kEvStopToStartup, kEvPowerOn}));
    s.set_mode(CpuMode::Stop);
    s.set_mode(CpuMode::Stop);  // no change, no entry
    s.set_mode(CpuMode::Run);
    // Going to Run adds two entries, because it passes through STARTUP, while going to Stop adds
    // one.
    EXPECT_EQ(events(s), (std::vector<std::uint16_t>{kEvStartupToRun, kEvStopToStartup, kEvStopByPg, kEvStartupToRun,
                                                     kEvStopToStartup, kEvPowerOn}));
    const auto d = s.diagnostics();
    // The text form sorts as the time does.
    EXPECT_GE(d.front().timestamp, d.back().timestamp);
    EXPECT_TRUE(ostra::s7::parse_date_time(d.front().timestamp, 3)) << d.front().timestamp;
    EXPECT_EQ(d.front().event_text, ostra::s7::wire::diag_event_text(kEvStartupToRun));
    EXPECT_EQ(d.front().additional_info, "0000 00000000");
}

TEST(PlcState, BufferKeepsTheNewestWhenFull) {
    PlcState s;
    for (std::uint16_t i = 0; i < PlcState::kDiagCapacity + 10; ++i) s.record(cpu_event(std::uint16_t(0xA000 + i)));
    const auto d = s.diagnostics();
    ASSERT_EQ(d.size(), PlcState::kDiagCapacity);
    // The loop's last i is kDiagCapacity + 9, so that event is the newest. The start-up entries
    // and the first ten events, 0xA000 to 0xA009, have been pushed out, which leaves 0xA000 + 10
    // as the oldest.
    EXPECT_EQ(d.front().event_number, 0xA000 + PlcState::kDiagCapacity + 9);
    EXPECT_EQ(d.back().event_number, 0xA000 + 10);
}

}  // namespace
