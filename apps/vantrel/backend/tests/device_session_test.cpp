// One acquisition per device: the page's view, a recording and a publishing of
// the same tags cost one read per poll; alarms are watched with no page at all.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "cli_runner.hpp"
#include "harness.hpp"
#include "mosquitto_broker.hpp"
#include "mqtt_subscriber.hpp"
#include "read_counting_proxy.hpp"
#include "vantrel/app_records.hpp"

namespace backend_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::MosquittoBroker;
using testing_support::MqttSubscriber;

// The recordings go to a folder of the test's own.
class DataFolder {
public:
    // Tests declare this before the Backend, so the variable is set before the backend exists, and
    // the folder goes away after the backend is destroyed. The environment belongs to the whole
    // process, so two of these must not be alive at once.
    DataFolder() {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/vantrel-session-XXXXXX";
        if (::mkdtemp(tmpl)) dir_ = tmpl;
        ::setenv("XDG_DATA_HOME", dir_.c_str(), 1);
    }
    ~DataFolder() {
        ::unsetenv("XDG_DATA_HOME");
        fs::remove_all(dir_);
    }
    const fs::path& dir() const { return dir_; }

private:
    fs::path dir_;
};

// Returns the first n tags, and at most the ten in the table. The order matters: the test below
// expects a Real at index 0 and a Word at index 7.
Json motor_tags(std::size_t n) {
    const char* all[][3] = {{"speed", "DB1.DBD0", "Real"},   {"current", "DB1.DBD4", "Real"}, {"temp", "DB1.DBD8", "Real"},
                            {"torque", "DB1.DBD12", "Real"}, {"power", "DB1.DBD16", "Real"},  {"running", "DB1.DBX20.0", "Bool"},
                            {"fault", "DB1.DBX20.1", "Bool"}, {"runtime", "DB1.DBW22", "Word"}, {"freq", "DB1.DBD24", "Real"},
                            {"pulse", "DB1.DBX20.3", "Bool"}};
    Json tags = Json::array();
    for (std::size_t i = 0; i < n && i < std::size(all); ++i)
        tags.push_back({{"name", all[i][0]}, {"address", all[i][1]}, {"data_type", all[i][2]}});
    return tags;
}

std::size_t count_events(RecordingSink& sink, std::string_view name) {
    std::size_t n = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (const auto& [event, payload] : sink.events()) n += event == name;
    return n;
}

TEST(DeviceSession, AViewARecordingAndAPublishingCostOneReadPerPoll) {
    if (!MosquittoBroker::installed()) GTEST_SKIP() << "mosquitto is not installed (scripts/setup.sh installs it)";
    DataFolder data;
    MosquittoBroker broker;
    ASSERT_TRUE(broker.start());
    auto sink = std::make_shared<RecordingSink>();
    vantrel::Backend backend{sink};
    const auto sim = ok(call(backend, "sim_start", {{"template", "motor"}, {"port", 0}, {"bindAddress", "127.0.0.1"}}));
    // The proxy sits between the backend and the simulator and counts the reads that pass. It
    // needs the simulator's port, so it starts second, and the device must connect to the proxy's
    // port for the count to mean anything.
    ReadCountingProxy proxy(sim["port"].get<std::uint16_t>());
    ok(call(backend, "connect", {{"deviceId", "m1"}, {"config", {{"host", "127.0.0.1"}, {"port", proxy.port()}}}}));
    const auto tags = motor_tags(10);
    // The view, the recording and the publishing ask for the same ten tags at the same interval,
    // which is the case where one read can serve all three.
    ok(call(backend, "subscribe_tags", {{"deviceId", "m1"}, {"viewId", "tab"}, {"tags", tags}, {"intervalMs", 200}}));
    ok(call(backend, "record_start", {{"deviceId", "m1"}, {"tags", tags}, {"intervalMs", 200}}));
    ok(call(backend, "publish_start", {{"deviceId", "m1"}, {"broker", {{"url", broker.url()}}}, {"tags", tags}, {"intervalMs", 200}}));
    std::this_thread::sleep_for(600ms);  // every consumer attached, the plan settled

    // Both counters are sampled as a difference over the same three seconds, so the reads made
    // while the consumers were being attached do not count.
    const auto reads_before = proxy.reads();
    const auto cycles_before = count_events(*sink, "device-values");
    std::this_thread::sleep_for(3s);
    const auto reads = proxy.reads() - reads_before;
    const auto cycles = count_events(*sink, "device-values") - cycles_before;
    // Three seconds at 200 ms are 15 cycles; asking for 12 leaves room for a slow machine.
    EXPECT_GE(cycles, 12u) << "a cycle every 200 ms";
    // The two counters are not sampled at the same instant, so they may differ by one in either
    // direction. Separate reads for three consumers would give about 45 for 15 cycles, far above
    // this bound.
    EXPECT_LE(reads, cycles + 1) << reads << " reads for " << cycles << " polls: one read serves every consumer";
    EXPECT_GE(reads + 1, cycles);

    // The values are typed, with their quality; a Word is its number, never a formatted text.
    Json last;
    // There is no break, so last ends up as the newest set of values. The size is asserted before
    // the entries at 0 and 7 are used.
    for (const auto& [event, payload] : sink->events())
        if (event == "device-values") last = payload;
    ASSERT_EQ(last["values"].size(), 10u) << last.dump();
    // Every record has the form its field table gives (the page's types are checked against those).
    EXPECT_EQ(vantrel::app_record_mismatch("DeviceValues", last), "");
    for (const auto& v : last["values"]) EXPECT_EQ(vantrel::app_record_mismatch("TagReading", v), "");
    for (const auto& v : last["values"]) EXPECT_EQ(v["quality"], "good") << v.dump();
    // Index 7 is "runtime", the Word, and index 0 is "speed", a Real.
    EXPECT_TRUE(last["values"][7]["value"].is_number_integer()) << last["values"][7].dump();
    EXPECT_TRUE(last["values"][0]["value"].is_number()) << last["values"][0].dump();

    const auto live = ok(call(backend, "workspace_get"));
    // One entry for the device, with its recording and publishing inside it, and not one entry per
    // consumer.
    ASSERT_EQ(live["live"].size(), 1u) << live.dump();
    EXPECT_EQ(live["live"][0]["recording"]["running"], true);
    EXPECT_EQ(live["live"][0]["publishing"]["broker"], broker.url());
    EXPECT_EQ(live["live"][0]["link"]["state"], "connected");
    // The nested records are checked one by one against their own tables, beside the records that
    // contain them.
    const struct { const char* record; Json j; } forms[] = {
        {"Workspace", live},
        {"LiveDevice", live["live"][0]},
        {"LinkStatus", live["live"][0]["link"]},
        {"RecorderStatus", live["live"][0]["recording"]},
        {"PublishStatus", live["live"][0]["publishing"]},
    };
    for (const auto& f : forms) EXPECT_EQ(vantrel::app_record_mismatch(f.record, f.j), "") << f.record << ": " << f.j.dump();

    // Stop closes the file at once: nothing left in a write-ahead log beside it.
    const auto stopped = ok(call(backend, "record_stop", {{"deviceId", "m1"}}));
    // record_stop answers with a file name, which is joined to the recordings folder under the
    // XDG_DATA_HOME that DataFolder set.
    const auto file = data.dir() / "vantrel" / "recordings" / stopped["file"].get<std::string>();
    EXPECT_TRUE(fs::exists(file)) << file;
    EXPECT_FALSE(fs::exists(file.string() + "-wal")) << "the recording was checkpointed when it stopped";
    // The recording ran for at least 3.6 s, about 18 polls of ten tags or some 180 samples. More
    // than 100 can be reached only if each tag's value counts as a sample.
    EXPECT_GT(stopped["samples"].get<int>(), 100);
    ok(call(backend, "publish_stop", {{"deviceId", "m1"}}));
    ok(call(backend, "sim_stop"));
}

TEST(DeviceSession, AnAlarmCrossedWithNoPageOpenIsRaisedRecordedAndListed) {
    DataFolder data;
    auto sink = std::make_shared<RecordingSink>();
    vantrel::Backend backend{sink};
    const auto sim = ok(call(backend, "sim_start", {{"points", Json::parse(R"([
        {"address": "DB1.DBW0", "data_type": "Int", "value": 5}])")}, {"port", 0}, {"bindAddress", "127.0.0.1"}}));
    const auto port = std::to_string(sim["port"].get<int>());
    ok(call(backend, "connect", {{"deviceId", "press"}, {"config", {{"host", "127.0.0.1"}, {"port", sim["port"]}}}}));
    // The alarm and the recording share this one tag, so the recording covers the value whose
    // alarm it must hold.
    const Json level = {{"address", "DB1.DBW0"}, {"data_type", "Int"}, {"name", "level"}};
    // The simulator starts at 5, below the limit of 10, and the alarm is set before the write, so
    // the write of 50 is a real crossing.
    ok(call(backend, "set_alarms", {{"deviceId", "press"}, {"alarms", Json::array({{{"tag", level}, {"kind", "high"}, {"limit", 10}}})}}));
    const auto rec = ok(call(backend, "record_start", {{"deviceId", "press"}, {"tags", Json::array({level})}, {"intervalMs", 100}}));

    // Another program writes the value past the limit; no page polls, no view is open.
    const auto wrote = run_cli({"write", "--host", "127.0.0.1", "--port", port, "DB1.DBW0:Int=50"});
    // If the write had failed, the value would never cross the limit and the loop below would wait
    // for nothing.
    ASSERT_EQ(wrote.code, 0) << wrote.err;
    std::string raised;
    // Looks for up to 3 s, in 300 steps of 10 ms, and stops at the first raised alarm. Each step
    // goes through the sink's events from the start again.
    for (int i = 0; i < 300 && raised.empty(); ++i) {
        for (const auto& [event, payload] : sink->events())
            if (event == "alarm" && payload["transition"] == "raised") raised = payload["message"].get<std::string>();
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(raised, "ALARM raised: level > 10 (value 50, limit 10)");
    for (const auto& [event, payload] : sink->events())
        if (event == "alarm") {
            // The event and the alarm entry inside it have separate field tables, so both are
            // checked.
            EXPECT_EQ(vantrel::app_record_mismatch("AlarmEvent", payload), "");
            EXPECT_EQ(vantrel::app_record_mismatch("AlarmEntry", payload["alarm"]), "");
        }

    const auto live = ok(call(backend, "workspace_get"));
    ASSERT_EQ(live["live"].size(), 1u);
    const auto& alarms = live["live"][0]["alarms"];
    ASSERT_EQ(alarms.size(), 1u) << live.dump();
    EXPECT_EQ(alarms[0]["acknowledged"], false);
    EXPECT_EQ(alarms[0]["state"], "active");

    // At 100 ms per poll this gives the recording a few more polls after the crossing before it is
    // stopped.
    std::this_thread::sleep_for(300ms);
    ok(call(backend, "record_stop", {{"deviceId", "press"}}));
    const auto read = ok(call(backend, "record_read", {{"file", rec["file"]}, {"buckets", 4}}));
    // The value stays above the limit over several polls, yet the recording holds one entry: the
    // change is recorded, not each poll that finds it. Its state is "raised", while the live list
    // says "active".
    ASSERT_EQ(read["alarms"].size(), 1u) << read.dump();
    EXPECT_EQ(read["alarms"][0]["state"], "raised");
    EXPECT_EQ(read["alarms"][0]["value"], 50);
    ok(call(backend, "sim_stop"));
}

TEST(DeviceSession, WatchSaysWhyEveryReadFailedAndExitsOne) {
    // This backend only runs the simulator. The command line program makes its own connection, so
    // no device is registered here.
    vantrel::Backend backend{nullptr};
    const auto sim = ok(call(backend, "sim_start", {{"points", Json::parse(R"([
        {"address": "DB1.DBW0", "data_type": "Int", "value": 5}])")}, {"port", 0}, {"bindAddress", "127.0.0.1"}}));
    // DB9 does not exist: every read is refused.
    const auto r = run_cli({"watch", "--host", "127.0.0.1", "--port", std::to_string(sim["port"].get<int>()),
                            "--interval-ms", "100", "--count", "3", "DB9.DBW0:Int"});
    // With a count of 3 the watch ends by itself after reads that were all refused, and the exit
    // code must tell a script so.
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("object does not exist"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("check the DB number"), std::string::npos) << "the fix comes with it: " << r.err;
    // The reasons go to the error stream, so a program reading the output receives no text that
    // could pass for a value.
    EXPECT_EQ(r.out, "");
    ok(call(backend, "sim_stop"));
}

}  // namespace
}  // namespace backend_test
