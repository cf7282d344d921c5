// The limit alarms through the commands: defined per device, evaluated by the
// device's session on its own poll of the real simulator (a page's view only
// adds its tags), announced as events, acknowledged, kept through a lost link
// and written into a running recording.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "harness.hpp"
#include "vantrel/dispatch.hpp"

namespace backend_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs limit alarms inside one Backend against a simulator that the same Backend hosts, and checks
// both the alarm list and the events in the sink. SetUp starts the simulator and connects PLC-1 to
// the port it reports. A test then sets definitions, changes a value with set, waits in poll until
// the session has read it, and looks through logged and list. That order matters, because a look
// taken before poll may still show the old value. Reading the log also empties the sink, so each
// look covers what came since the one before.
class AlarmCommands : public ::testing::Test {
protected:
    void SetUp() override {
        // Port 0 leaves the choice of a free port to the system. The reply carries the port
        // chosen, and connect needs it below.
        auto started = ok(call(backend, "sim_start", {{"points", Json::parse(R"([
            {"address": "DB1.DBD0", "data_type": "Real", "value": 1000},
            {"address": "DB1.DBD4", "data_type": "Real", "value": 50},
            {"address": "DB1.DBW8", "data_type": "Int", "value": 20},
            {"address": "DB1.DBX10.0", "data_type": "Bool", "value": true}
        ])")}, {"port", 0}}));
        ok(call(backend, "connect", {{"deviceId", "PLC-1"}, {"config", {{"host", "127.0.0.1"}, {"port", started["port"]}}}}));
    }
    // The value travels as a floating-point JSON number whatever type is named, so an Int point is
    // set with 60.0 as well.
    void set(const char* address, const char* type, double value) {
        ok(call(backend, "sim_set_value", {{"address", address}, {"dataType", type}, {"value", value}}));
    }
    // The page's view shows only the Bool: the alarms' tags ride along in the session's read.
    // Waits for two cycles that began after the call, so the last value set is seen.
    Json poll() {
        // Taken before subscribing and compared with a strict greater-than, so events stamped
        // earlier, or in this same millisecond, do not count.
        const auto since = vantrel_now();
        ok(call(backend, "subscribe_tags", {{"deviceId", "PLC-1"}, {"viewId", "v"}, {"tags", page_tags}, {"intervalMs", 100}}));
        // 300 rounds of 10 ms bound the wait to about 3 s.
        for (int i = 0; i < 300; ++i) {
            // The sink's whole event list is walked again in every round, so the count starts from
            // zero here. Kept across rounds, one event would be counted many times.
            int seen = 0;
            Json last;
            for (const auto& [name, payload] : sink->events())
                if (name == "device-values" && payload["t"].get<std::int64_t>() > since) ++seen, last = payload;
            if (seen >= 2) {
                Json values = Json::array();
                // Only the bare values are kept, in the order of the event. With page_tags the
                // result is [true], which a test can compare directly.
                for (const auto& v : last["values"]) values.push_back(v["value"]);
                return values;
            }
            std::this_thread::sleep_for(10ms);
        }
        // ADD_FAILURE marks the test failed but does not stop it. The caller goes on with a null
        // result.
        ADD_FAILURE() << "no cycle of the session";
        return Json();
    }
    // Milliseconds since the epoch on the wall clock, because poll compares them with the "t" of
    // an event. A steady clock has another zero point and could not be compared.
    static std::int64_t vantrel_now() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    }
    // Waits up to 3 s for n "alarm" events, then gives their log lines as logged() does.
    std::vector<std::string> logged_after(std::size_t n) {
        // Counting leaves the sink untouched; only logged empties it. If the time runs out, the
        // lines that did arrive are returned, and the caller's comparison reports the shortage.
        for (int i = 0; i < 300; ++i) {
            std::size_t count = 0;
            for (const auto& [name, payload] : sink->events()) count += name == "alarm";
            if (count >= n) break;
            std::this_thread::sleep_for(10ms);
        }
        return logged();
    }
    // The "alarm" events since the last call, as their log lines.
    std::vector<std::string> logged() {
        std::vector<std::string> out;
        for (const auto& [name, payload] : sink->events())
            if (name == "alarm") out.push_back(payload["message"].get<std::string>());
        // This drops every kind of event, "device-values" too, so a later poll has to wait for new
        // cycles.
        sink->clear();
        return out;
    }
    Json list() { return ok(call(backend, "list_alarms", {{"deviceId", "PLC-1"}})); }

    const Json page_tags = Json::parse(R"([{"address": "DB1.DBX10.0", "data_type": "Bool", "name": "running"}])");
    // The alarm is raised above 1500 and clears only once the value has dropped by the hysteresis
    // as well, that is past 1500 - 5 = 1495.
    const Json speed_high = Json::parse(R"([{"tag": {"address": "DB1.DBD0", "data_type": "Real", "name": "speed"},
                                             "kind": "high", "limit": 1500, "hysteresis": 5}])");
    // Must stay declared before backend: members are built in this order, and backend takes the
    // sink in its initialiser. Destruction runs the other way, so backend goes first.
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    vantrel::Backend backend{sink};
};

using Lines = std::vector<std::string>;

TEST_F(AlarmCommands, HighAlarmRaisesHoldsInsideTheHysteresisClearsAndIsAcknowledged) {
    ok(call(backend, "set_alarms", {{"deviceId", "PLC-1"}, {"alarms", speed_high}}));
    EXPECT_EQ(poll(), Json::array({true})) << "the page gets its own tags only";
    // The speed is still 1000, so the defined alarm has no entry. The list shows alarms that were
    // raised, not definitions.
    EXPECT_TRUE(list().empty());

    // The steps build on each other. 1510 is above 1500 and raises; 1497 lies between 1495 and
    // 1500 and changes nothing; 1490 is below 1495 and clears.
    const struct { double value; Lines logged; const char* state; } steps[] = {
        {1510, {"ALARM raised: speed > 1500 (value 1510, limit 1500)"}, "active"},
        {1497, {}, "active"},  // back below the limit, but not by the hysteresis
        {1490, {"ALARM cleared: speed > 1500 (value 1490, limit 1500)"}, "cleared"},
    };
    for (const auto& s : steps) {
        set("DB1.DBD0", "Real", s.value);
        poll();
        EXPECT_EQ(logged(), s.logged) << s.value;
        const auto l = list();
        // One entry at every step: a cleared alarm stays listed. The assertion also stops the test
        // before l[0] is read from an empty list.
        ASSERT_EQ(l.size(), 1u) << s.value;
        EXPECT_EQ(l[0]["state"], s.state) << s.value;
    }
    const auto entry = list()[0];
    EXPECT_EQ(entry["tag"], "speed");
    EXPECT_EQ(entry["kind"], "high");
    EXPECT_EQ(entry["limit"], 1500);
    EXPECT_EQ(entry["value"], 1490);
    // Tells milliseconds from seconds: a present-day time in seconds has ten digits and would fail
    // this bound.
    EXPECT_GT(entry["time"].get<std::int64_t>(), 1'600'000'000'000);

    // The index is a position in the list, and the reply is the list after the change. With one
    // entry, 0 is the only valid index, so 1 is refused below, as is a device that was never
    // connected.
    const auto acked = ok(call(backend, "acknowledge_alarm", {{"deviceId", "PLC-1"}, {"index", 0}}));
    EXPECT_EQ(acked[0]["state"], "acknowledged");
    EXPECT_EQ(logged_after(1), Lines{"ALARM acknowledged: speed > 1500 (value 1490, limit 1500)"});
    EXPECT_FALSE(call(backend, "acknowledge_alarm", {{"deviceId", "PLC-1"}, {"index", 1}}));
    EXPECT_FALSE(call(backend, "acknowledge_alarm", {{"deviceId", "PLC-2"}, {"index", 0}}));
}

TEST_F(AlarmCommands, LimitsFromOtherTagsDelaysAndAcknowledgeAll) {
    // Low: DB1.DBD4 below the Int at DB1.DBW8; high: DB1.DBD0 above 1200 for at least 1 s.
    ok(call(backend, "set_alarms", {{"deviceId", "PLC-1"}, {"alarms", Json::parse(R"([
        {"tag": {"address": "DB1.DBD4", "data_type": "Real", "name": "level"}, "kind": "low",
         "limit": {"address": "DB1.DBW8", "data_type": "Int", "name": "minimum"}},
        {"tag": {"address": "DB1.DBD0", "data_type": "Real"}, "kind": "high", "limit": 1200, "delayS": 1}
    ])")}}));
    set("DB1.DBW8", "Int", 60);
    set("DB1.DBD0", "Real", 1300);
    // The level of 50 was above the minimum of 20 from SetUp; raising the minimum to 60 puts it
    // below. The speed of 1300 is past 1200 as well, but its delay of 1 s has only begun.
    poll();
    EXPECT_EQ(logged(), Lines{"ALARM raised: level < minimum (value 50, limit 60)"}) << "the delay holds the second";
    // 100 ms more than the delay, counted from a poll that has already seen the high value.
    std::this_thread::sleep_for(1100ms);
    poll();
    // This definition names no tag, so the address stands in its text.
    EXPECT_EQ(logged(), Lines{"ALARM raised: DB1.DBD0 > 1200 (value 1300, limit 1200)"});
    EXPECT_EQ(list()[0]["limitTag"], "minimum");

    const auto all = ok(call(backend, "acknowledge_all_alarms", {{"deviceId", "PLC-1"}}));
    ASSERT_EQ(all.size(), 2u);
    for (const auto& a : all) {
        EXPECT_EQ(a["state"], "acknowledged");
        // The two fields are independent: acknowledging changes the state, while 50 < 60 and 1300
        // > 1200 still hold.
        EXPECT_EQ(a["active"], true) << "acknowledged, but the value is still past its limit";
    }
    EXPECT_EQ(logged_after(2).size(), 2u);
    // Setting the same definitions again (as a reconnecting page does) keeps what they know.
    ok(call(backend, "set_alarms", {{"deviceId", "PLC-1"}, {"alarms", speed_high}}));
    EXPECT_TRUE(list().empty()) << "new definitions start over";
    set("DB1.DBD0", "Real", 1600);
    poll();
    ok(call(backend, "set_alarms", {{"deviceId", "PLC-1"}, {"alarms", speed_high}}));
    // Read straight after the repeated definitions, without waiting for another cycle, so the
    // state is the one known before them.
    EXPECT_EQ(list()[0]["state"], "active");
}

TEST_F(AlarmCommands, ALostLinkNeitherClearsNorRaises) {
    // A PLC in a backend of its own: ending that backend drops the link as a switched-off PLC does.
    auto plc = std::make_unique<vantrel::Backend>(nullptr, 1);
    const auto started = ok(call(*plc, "sim_start", {{"points", Json::parse(R"([
        {"address": "DB1.DBD0", "data_type": "Real", "value": 1600},
        {"address": "DB1.DBX10.0", "data_type": "Bool", "value": true}])")}, {"port", 0}}));
    // The short time limit bounds how long a read may wait once the simulator is gone.
    ok(call(backend, "connect", {{"deviceId", "far"}, {"config", {{"host", "127.0.0.1"}, {"port", started["port"]}, {"timeout_ms", 1000}}}}));
    ok(call(backend, "set_alarms", {{"deviceId", "far"}, {"alarms", speed_high}}));
    // A single read of the Bool, with no subscription. It hands back the raw result, because the
    // test expects success before the link is lost and failure after it.
    const auto far_poll = [&] { return call(backend, "read_tags", {{"deviceId", "far"}, {"tags", page_tags}}); };
    EXPECT_TRUE(far_poll());
    // The raise has to be seen before the link goes. This also empties the sink, so the later look
    // covers the gap alone.
    EXPECT_EQ(logged_after(1).size(), 1u) << "watched by the session, with no page polling";

    plc.reset();
    // Five failed reads with pauses of 300 ms keep the link down for at least 1.5 s, time enough
    // for a wrong clear or a second raise to show.
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(far_poll()) << "the read fails";
        std::this_thread::sleep_for(300ms);
    }
    EXPECT_TRUE(logged().empty());
    const auto still = ok(call(backend, "list_alarms", {{"deviceId", "far"}}));
    EXPECT_EQ(still[0]["state"], "active");
    EXPECT_EQ(still[0]["value"], 1600) << "the last value read, not one made up for the gap";
}

TEST_F(AlarmCommands, BadDefinitionsAreRefusedAndKeepTheOldOnes) {
    ok(call(backend, "set_alarms", {{"deviceId", "PLC-1"}, {"alarms", speed_high}}));
    const Json tag = {{"address", "DB1.DBD0"}, {"data_type", "Real"}};
    // Each row holds one bad definition and a part of the text that must come back. The delay of
    // 90000 s is past a day's 86400, and the text limit "1500" is refused although it reads as a
    // number.
    const struct { const char* name; Json alarm; const char* says; } cases[] = {
        {"an unknown kind", {{"tag", tag}, {"kind", "up"}, {"limit", 1}}, "Alarm 2: kind must be high or low"},
        {"a negative hysteresis", {{"tag", tag}, {"kind", "high"}, {"limit", 1}, {"hysteresis", -1}}, "hysteresis must be"},
        {"a delay over a day", {{"tag", tag}, {"kind", "high"}, {"limit", 1}, {"delayS", 90000}}, "delay must lie within"},
        {"a text limit", {{"tag", tag}, {"kind", "high"}, {"limit", "1500"}}, "limit must be a number or a tag"},
        {"a bad address", {{"tag", {{"address", "DB1.XYZ"}}}, {"kind", "high"}, {"limit", 1}}, "Invalid address"},
        {"a bad limit tag", {{"tag", tag}, {"kind", "low"}, {"limit", {{"address", "QQ9"}}}}, "Invalid address"},
        {"a text tag", {{"tag", {{"address", "DB1.DBB0"}, {"data_type", "Char"}}}, {"kind", "high"}, {"limit", 1}},
         "a limit needs a number"},
        {"no limit", {{"tag", tag}, {"kind", "high"}}, "missing field `limit`"},
    };
    for (const auto& c : cases) {
        // The good alarm goes first in each pair, so the bad one is number 2 in the message. A
        // refusal covers the whole set: the good half is not taken over on its own.
        const auto said = err(call(backend, "set_alarms", {{"deviceId", "PLC-1"}, {"alarms", Json::array({speed_high[0], c.alarm})}}));
        EXPECT_NE(said.find(c.says), std::string::npos) << c.name << ": " << said;
    }
    set("DB1.DBD0", "Real", 1600);
    // The alarm set at the start must not only be kept but still be evaluated: 1600 is above 1500
    // and brings its one entry.
    poll();
    EXPECT_EQ(list().size(), 1u) << "the alarm set before stays";
}

TEST_F(AlarmCommands, ChangesGoIntoTheDevicesRecording) {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/vantrel-alarmrec-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const fs::path dir = tmpl;
    ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
    ok(call(backend, "set_alarms", {{"deviceId", "PLC-1"}, {"alarms", speed_high}}));
    const auto started = ok(call(backend, "record_start", {{"deviceId", "PLC-1"}, {"intervalMs", 50},
        {"tags", Json::parse(R"([{"address": "DB1.DBD0", "data_type": "Real", "name": "speed"}])")}}));
    set("DB1.DBD0", "Real", 1600);
    poll();
    ok(call(backend, "acknowledge_all_alarms", {{"deviceId", "PLC-1"}}));
    // Six recording intervals of 50 ms leave time for the acknowledgement to be written before the
    // stop.
    std::this_thread::sleep_for(300ms);
    ok(call(backend, "record_stop", {{"deviceId", "PLC-1"}}));
    std::this_thread::sleep_for(200ms);
    const auto read = ok(call(backend, "record_read", {{"file", started["file"]}, {"buckets", 4}}));
    ::unsetenv("XDG_DATA_HOME");
    // Removed only after the recording has been read back, and before the assertion below, which
    // can leave the test early.
    fs::remove_all(dir);
    // One raise and one acknowledgement, in the order they happened. The speed never falls again,
    // so no clear stands between them.
    ASSERT_EQ(read["alarms"].size(), 2u) << read["alarms"].dump();
    EXPECT_EQ(read["alarms"][0]["state"], "raised");
    EXPECT_EQ(read["alarms"][0]["tag"], "speed");
    EXPECT_EQ(read["alarms"][0]["value"], 1600);
    EXPECT_EQ(read["alarms"][1]["state"], "acknowledged");
}

}  // namespace
}  // namespace backend_test
