#include <gtest/gtest.h>

#include "sim/plc_state.hpp"

using namespace ostra::s7::sim;

namespace {

std::vector<std::uint16_t> events(const PlcState& s) {
    std::vector<std::uint16_t> out;
    for (const auto& r : s.diagnostics()) out.push_back(r.event_id);
    return out;
}

TEST(PlcState, ModeChangesAreRecordedNewestFirst) {
    PlcState s;
    EXPECT_EQ(s.mode(), CpuMode::Run);
    EXPECT_EQ(events(s), (std::vector<std::uint16_t>{kEvStartupToRun, kEvStopToStartup, kEvPowerOn}));
    s.set_mode(CpuMode::Stop);
    s.set_mode(CpuMode::Stop);  // no change, no entry
    s.set_mode(CpuMode::Run);
    EXPECT_EQ(events(s), (std::vector<std::uint16_t>{kEvStartupToRun, kEvStopToStartup, kEvStopByPg, kEvStartupToRun,
                                                     kEvStopToStartup, kEvPowerOn}));
    const auto d = s.diagnostics();
    EXPECT_GE(d.front().time, d.back().time);
    EXPECT_NE(d.front().time, std::chrono::system_clock::time_point{});
}

TEST(PlcState, BufferKeepsTheNewestWhenFull) {
    PlcState s;
    for (std::uint16_t i = 0; i < PlcState::kDiagCapacity + 10; ++i) s.record(DiagRecord{std::uint16_t(0xA000 + i)});
    const auto d = s.diagnostics();
    ASSERT_EQ(d.size(), PlcState::kDiagCapacity);
    EXPECT_EQ(d.front().event_id, 0xA000 + PlcState::kDiagCapacity + 9);
    EXPECT_EQ(d.back().event_id, 0xA000 + 10);
}

}  // namespace
