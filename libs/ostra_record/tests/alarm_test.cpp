// Limit alarms: the acknowledge state machine as a full table, the limit
// monitor's delay and hysteresis on short value series, and the text form.
#include <gtest/gtest.h>

#include <vector>

#include "ostra/record/alarm_expr.hpp"
#include "ostra/record/alarm_state.hpp"
#include "ostra/record/limit_monitor.hpp"

namespace ostra::record {
namespace {

using S = AlarmState;
using I = AlarmInput;

// Four states times three inputs make the twelve rows. An alarm that clears before it is
// acknowledged waits in ClearedUnacked, and only the acknowledgement brings it to Normal; a new
// raise there makes it active and unacknowledged again.
TEST(AlarmState, EveryStateAndInput) {
    const struct { S from; I in; S to; } cases[] = {
        {S::Normal, I::Raise, S::ActiveUnacked},
        {S::Normal, I::Clear, S::Normal},
        {S::Normal, I::Acknowledge, S::Normal},
        {S::ActiveUnacked, I::Raise, S::ActiveUnacked},
        {S::ActiveUnacked, I::Clear, S::ClearedUnacked},
        {S::ActiveUnacked, I::Acknowledge, S::ActiveAcked},
        {S::ActiveAcked, I::Raise, S::ActiveAcked},
        {S::ActiveAcked, I::Clear, S::Normal},
        {S::ActiveAcked, I::Acknowledge, S::ActiveAcked},
        {S::ClearedUnacked, I::Raise, S::ActiveUnacked},
        {S::ClearedUnacked, I::Clear, S::ClearedUnacked},
        {S::ClearedUnacked, I::Acknowledge, S::Normal},
    };
    for (const auto& c : cases)
        EXPECT_EQ(next_state(c.from, c.in), c.to) << alarm_state_name(c.from) << " + input " << int(c.in);
}

// A series of (time ms, value) against a fixed limit, and the change each point gives.
struct Point {
    std::int64_t t;
    double v;
    LimitChange want;
};
// The points of a case build on each other: each one meets the state that the points before it
// left in the monitor.
struct MonitorCase {
    const char* name;
    // In order: the kind, the hysteresis in units of the value, and the delay in milliseconds.
    LimitSettings settings;
    double limit;
    std::vector<Point> points;
};

TEST(LimitMonitor, DelayAndHysteresis) {
    using C = LimitChange;
    // The limit itself never raises: 100 against a high limit of 100 gives None. With hysteresis 5
    // the alarm clears only below 100 - 5, so 95 holds and 94.9 clears; a low limit of 10 with 2
    // mirrors this, so 11 holds and 12.5 clears. In the delay case the 90 at 900 drops the pending
    // raise and counting starts anew at 1500: 2400 is 900 ms in and gives nothing, 2500 is exactly
    // 1000 ms in and raises.
    const MonitorCase cases[] = {
        {"high, no delay: raises on the first value above, clears on the first below",
         {LimitKind::High, 0, 0}, 100, {{0, 99, C::None}, {100, 100, C::None}, {200, 101, C::Raise}, {300, 150, C::None}, {400, 99.9, C::Clear}}},
        {"hysteresis: inside the band the alarm holds",
         {LimitKind::High, 5, 0}, 100, {{0, 101, C::Raise}, {100, 99, C::None}, {200, 95, C::None}, {300, 94.9, C::Clear}, {400, 100.5, C::Raise}}},
        {"low limit with hysteresis",
         {LimitKind::Low, 2, 0}, 10, {{0, 9, C::Raise}, {100, 11, C::None}, {200, 12.5, C::Clear}}},
        {"delay: a short excursion raises nothing",
         {LimitKind::High, 0, 1000}, 100, {{0, 120, C::None}, {500, 120, C::None}, {900, 90, C::None}, {1500, 120, C::None}, {2400, 120, C::None}, {2500, 120, C::Raise}}},
        {"delay does not hold back the clear",
         {LimitKind::High, 0, 1000}, 100, {{0, 120, C::None}, {1000, 120, C::Raise}, {1100, 50, C::Clear}}},
    };
    for (const auto& c : cases) {
        // A new monitor for each case, so no alarm or pending delay carries over.
        LimitMonitor m(c.settings);
        for (const auto& p : c.points)
            EXPECT_EQ(m.update(p.t, p.v, c.limit), p.want) << c.name << " at t=" << p.t;
    }
}

TEST(LimitMonitor, AGapRestartsThePendingDelay) {
    LimitMonitor m({LimitKind::High, 0, 1000});
    EXPECT_EQ(m.update(0, 200, 100), LimitChange::None);
    // Without this call the value would have been above the limit for the full 1000 ms at t=1000,
    // and the next update would raise.
    m.no_value();
    EXPECT_EQ(m.update(1000, 200, 100), LimitChange::None) << "the delay counts from after the gap";
    EXPECT_EQ(m.update(2000, 200, 100), LimitChange::Raise);
}

// The value stays at 50 while the limit moves. Raised at a limit of 40, the alarm clears only when
// 50 is below the limit minus 1: 49.5 gives 48.5 and holds, 52 gives 51 and clears.
TEST(LimitMonitor, TheLimitMayMoveWithAnotherTag) {
    LimitMonitor m({LimitKind::High, 1, 0});
    EXPECT_EQ(m.update(0, 50, 60), LimitChange::None);
    EXPECT_EQ(m.update(100, 50, 40), LimitChange::Raise);
    EXPECT_EQ(m.update(200, 50, 49.5), LimitChange::None) << "within the hysteresis of the moved limit";
    EXPECT_EQ(m.update(300, 50, 52), LimitChange::Clear);
}

TEST(AlarmExpr, Forms) {
    const struct {
        const char* text;
        const char* tag;
        LimitKind kind;
        // Either a fixed number or the name of the tag that supplies the limit. The comparison
        // also checks which of the two was parsed.
        std::variant<double, std::string> limit;
        // The delay here is in seconds, while the monitor's settings above count milliseconds.
        double hyst, delay;
        // The shown text has one space on each side of the sign and leaves out hyst and delay. The
        // limit keeps its spelling, so 1e3 stays 1e3 although it parses to 1000.
        const char* shown;
    } cases[] = {
        {"DB1.DBD0 > 1500", "DB1.DBD0", LimitKind::High, 1500.0, 0, 0, "DB1.DBD0 > 1500"},
        {"MW10<5", "MW10", LimitKind::Low, 5.0, 0, 0, "MW10 < 5"},
        {"DB1.DBD8 > DB1.DBD12", "DB1.DBD8", LimitKind::High, std::string("DB1.DBD12"), 0, 0, "DB1.DBD8 > DB1.DBD12"},
        {"DB1.DBD0:Real > -2.5 hyst=0.5 delay=3", "DB1.DBD0:Real", LimitKind::High, -2.5, 0.5, 3, "DB1.DBD0:Real > -2.5"},
        {"  \"Motor\".speed < 1e3 delay=0.5  ", "\"Motor\".speed", LimitKind::Low, 1000.0, 0, 0.5, "\"Motor\".speed < 1e3"},
    };
    for (const auto& c : cases) {
        auto e = parse_alarm_expr(c.text);
        ASSERT_TRUE(e) << c.text << ": " << e.error();
        EXPECT_EQ(e->tag, c.tag) << c.text;
        EXPECT_EQ(e->kind, c.kind) << c.text;
        EXPECT_EQ(e->limit, c.limit) << c.text;
        EXPECT_EQ(e->hysteresis, c.hyst) << c.text;
        EXPECT_EQ(e->delay_s, c.delay) << c.text;
        EXPECT_EQ(e->text, c.shown) << c.text;
    }
}

TEST(AlarmExpr, RefusalsSayWhatIsWrong) {
    // Only a part of each message is compared, so the words around it may change. ">= 5" is
    // refused for its limit rather than its sign, and a repeated option is reported like an
    // unknown one.
    const struct { const char* text; const char* error_part; } cases[] = {
        {"DB1.DBD0 = 5", "expected > or <"},
        {"> 5", "no tag before >"},
        {"DB1.DBD0 >", "no limit after >"},
        {"DB1.DBD0 >= 5", "expected a number or a tag as the limit"},
        {"DB1.DBD0 > 5 hyst=-1", "hyst takes a number of 0 or more"},
        {"DB1.DBD0 > 5 hyst=x", "hyst takes a number"},
        {"DB1.DBD0 > 5 delay=100000", "delay takes seconds"},
        {"DB1.DBD0 > 5 hyst=1 hyst=2", "unexpected 'hyst=2'"},
        {"DB1.DBD0 > 5 deadband=1", "unexpected 'deadband=1'"},
        {"DB1 DBD0 > 5", "a space inside the tag"},
    };
    for (const auto& c : cases) {
        auto e = parse_alarm_expr(c.text);
        // Stops here if the text was accepted, since error() may only be read on a failed result.
        ASSERT_FALSE(e) << c.text;
        EXPECT_NE(e.error().find(c.error_part), std::string::npos) << c.text << ": " << e.error();
    }
}

}  // namespace
}  // namespace ostra::record
