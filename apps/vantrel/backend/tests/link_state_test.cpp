// A device's link: its states, the reconnect after the PLC goes away and comes
// back on the same port, and the commands' answers in between. The PLC is a
// simulator in a backend of its own, so ending that backend drops the link
// the way a PLC that is switched off does.
#include <thread>

#include <gtest/gtest.h>

#include "harness.hpp"
#include "vantrel/device_link.hpp"

namespace backend_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The port goes in and out: 0 takes a free one and writes it back, so a second call with the same
// variable brings the PLC up where it was before. Returns null, with the port unchanged, if the
// simulator does not start.
std::unique_ptr<vantrel::Backend> start_plc(std::uint16_t& port) {
    auto plc = std::make_unique<vantrel::Backend>(nullptr, 1);
    auto started = call(*plc, "sim_start", {{"points", Json::parse(R"([{"address": "MW0", "value": 42}])")}, {"port", port}});
    if (!started) return nullptr;
    port = (*started)["port"].get<std::uint16_t>();
    return plc;
}

// Asks for a single tag, so its value is element 0 of the answer.
Json read_args() { return {{"deviceId", "plc"}, {"tags", Json::array({{{"address", "MW0"}}})}}; }

// The device's entry of device_states, or null.
Json state_of(vantrel::Backend& b, const std::string& id = "plc") {
    for (const auto& s : ok(call(b, "device_states")))
        if (s["deviceId"] == id) return s;
    // Becomes a JSON null, which is why the polling below tests for an object before it looks at
    // the state.
    return nullptr;
}

// Polls device_states until the device is in `want`; the time it took, or nullopt.
std::optional<Clock::duration> wait_for_state(vantrel::Backend& b, const std::string& want, Clock::duration limit) {
    // Samples every 20 ms, so a state that passes quickly can be missed; the order of states is
    // therefore checked on the recorded events. The time returned includes up to one such pause.
    const auto t0 = Clock::now();
    while (Clock::now() - t0 < limit) {
        if (auto s = state_of(b); s.is_object() && s["state"] == want) return Clock::now() - t0;
        std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
}

// Two backends face each other: one plays the PLC and the other is under test. Resetting the first
// is how the tests cut the link.
class LinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        plc = start_plc(port);
        // A fatal failure in SetUp keeps the test body from running without a PLC.
        ASSERT_TRUE(plc);
    }
    // Reads the port when called, so it must run after SetUp has filled it in.
    Json config(bool reconnect = true) const {
        return {{"host", "127.0.0.1"}, {"port", port}, {"timeout_ms", 1000}, {"reconnect", reconnect}};
    }
    // Leaves out other events and does not look at the device id, which is enough while a test
    // connects just one device.
    std::vector<std::string> states_seen() {
        std::vector<std::string> out;
        for (const auto& [name, payload] : sink->events())
            if (name == "device-state") out.push_back(payload["state"].get<std::string>());
        return out;
    }

    std::uint16_t port = 0;
    std::unique_ptr<vantrel::Backend> plc;
    // Declared before the backend that is built from it. Members are destroyed in reverse, so the
    // backend under test goes before its sink and its PLC.
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    vantrel::Backend backend{sink, 2};
};

TEST_F(LinkTest, ReconnectsWhenThePlcComesBackAndPollingGoesOn) {
    ok(call(backend, "connect", {{"deviceId", "plc"}, {"config", config()}}));
    // Compared as text, so the order of the keys counts too. The values of err, kind and
    // next_retry_ms appear again as error, errorKind and nextRetryMs, and both spellings must
    // stay.
    EXPECT_EQ(state_of(backend).dump(),
              R"({"device_id":"plc","state":"connected","err":null,"kind":null,"attempt":0,"next_retry_ms":null,)"
              R"("deviceId":"plc","error":null,"errorKind":null,"nextRetryMs":null})");
    EXPECT_EQ(ok(call(backend, "read_tags", read_args()))[0], 42);

    plc.reset();  // the PLC goes away: its connections close
    auto left = wait_for_state(backend, "reconnecting", 2s);
    ASSERT_TRUE(left) << state_of(backend).dump();
    auto s = state_of(backend);
    // The poll may see the link after several attempts, so the number has a lower bound and no
    // exact value.
    EXPECT_GE(s["attempt"].get<int>(), 1);
    EXPECT_TRUE(s["error"].is_string());

    // Commands fail at once instead of waiting for the link; a write is never kept for later.
    const auto t0 = Clock::now();
    // The text goes on with the attempt number, which depends on timing, so just the start is
    // compared.
    const auto read = err(call(backend, "read_tags", read_args()));
    EXPECT_TRUE(read.starts_with("Reconnecting to 127.0.0.1:" + std::to_string(port) + " (attempt ")) << read;
    const auto write = err(call(backend, "write_tag", {{"deviceId", "plc"}, {"address", "MW0"}, {"dataType", "Word"},
                                                       {"value", 7}}));
    EXPECT_TRUE(write.starts_with("Reconnecting to ")) << write;
    // Covers the read and the write together, at half the configured timeout of 1000 ms; one
    // command waiting for the link would exceed it.
    EXPECT_LT(Clock::now() - t0, 500ms);
    // A device that is reconnecting stays registered.
    EXPECT_EQ(ok(call(backend, "list_devices")), Json::array({"plc"}));

    plc = start_plc(port);  // back on the same port, with its start values
    ASSERT_TRUE(plc);
    // Ten seconds leave room for several waits, which double from 500 ms on.
    ASSERT_TRUE(wait_for_state(backend, "connected", 10s)) << state_of(backend).dump();
    EXPECT_EQ(ok(call(backend, "read_tags", read_args()))[0], 42);

    // The first three states are fixed. More reconnecting events may follow, one reason to take
    // the final state from the back and not from index 3.
    auto seen = states_seen();
    ASSERT_GE(seen.size(), 4u);
    EXPECT_EQ(seen[0], "connecting");
    EXPECT_EQ(seen[1], "connected");
    EXPECT_EQ(seen[2], "reconnecting");
    EXPECT_EQ(seen.back(), "connected");
}

TEST_F(LinkTest, WithoutReconnectTheLossIsFinal) {
    ok(call(backend, "connect", {{"deviceId", "plc"}, {"config", config(false)}}));
    plc.reset();
    ASSERT_TRUE(wait_for_state(backend, "failed", 2s)) << state_of(backend).dump();
    EXPECT_TRUE(state_of(backend)["error"].is_string());
    plc = start_plc(port);
    // The first retry would come after 600 ms at the latest, 500 ms plus a fifth, so 1500 ms with
    // the PLC back would show a reconnect.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(state_of(backend)["state"], "failed");
    const auto read = err(call(backend, "read_tags", read_args()));
    // The lost device stays known: the answer names the lost connection, not a device that is not
    // connected.
    EXPECT_TRUE(read.starts_with("Connection to 127.0.0.1:" + std::to_string(port) + " lost: ")) << read;
}

TEST_F(LinkTest, DisconnectStopsTheAttempts) {
    ok(call(backend, "connect", {{"deviceId", "plc"}, {"config", config()}}));
    plc.reset();
    // Disconnecting before this state would leave no attempts to stop.
    ASSERT_TRUE(wait_for_state(backend, "reconnecting", 2s));
    ok(call(backend, "disconnect", {{"deviceId", "plc"}}));
    EXPECT_EQ(states_seen().back(), "disconnected");
    plc = start_plc(port);
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(states_seen().back(), "disconnected");
    // An explicit disconnect removes the entry altogether, where a lost link leaves one in the
    // failed state.
    EXPECT_EQ(ok(call(backend, "device_states")), Json::array());
    EXPECT_EQ(err(call(backend, "read_tags", read_args())), "Device 'plc' is not connected");
}

TEST_F(LinkTest, RetryNowSkipsTheRestOfTheWait) {
    ok(call(backend, "connect", {{"deviceId", "plc"}, {"config", config()}}));
    EXPECT_EQ(kind(call(backend, "retry_now", {{"deviceId", "plc"}})), "bad_input");  // nothing to hurry
    plc.reset();
    // Wait until the backoff has grown past what the check below allows for.
    const auto t0 = Clock::now();
    // Over 1200 ms needs the third wait or a later one: the second is 1000 ms and reaches 1200 at
    // most with its jitter. The value is null while connected, hence the type check first.
    while (Clock::now() - t0 < 10s && !(state_of(backend)["nextRetryMs"].is_number() &&
                                        state_of(backend)["nextRetryMs"].get<int>() > 1200))
        std::this_thread::sleep_for(20ms);
    ASSERT_GT(state_of(backend)["nextRetryMs"].get<int>(), 1200) << state_of(backend).dump();
    plc = start_plc(port);
    ASSERT_TRUE(plc);
    ok(call(backend, "retry_now", {{"deviceId", "plc"}}));
    const auto took = wait_for_state(backend, "connected", 5s);
    ASSERT_TRUE(took) << state_of(backend).dump();
    // The wait skipped was over 1200 ms, so a connection within 800 ms has to come from retry_now.
    EXPECT_LT(*took, 800ms);
    EXPECT_EQ(kind(call(backend, "retry_now", {{"deviceId", "other"}})), "not_connected");
}

// Reconnecting applies to links that were up once: the config asks for it, yet the first failure
// is final.
TEST_F(LinkTest, AFailedFirstConnectIsShownButNotRegistered) {
    plc.reset();
    auto refused = err(call(backend, "connect", {{"deviceId", "plc"}, {"config", config()}}));
    EXPECT_TRUE(refused.starts_with("Connection failed: ")) << refused;
    auto s = state_of(backend);
    EXPECT_EQ(s["state"], "failed");
    // The page can show the same text later that the caller got at once.
    EXPECT_EQ(s["error"], refused);
    EXPECT_EQ(ok(call(backend, "list_devices")), Json::array());
    EXPECT_EQ(err(call(backend, "read_tags", read_args())), "Device 'plc' is not connected");
}

// The arguments are refused before any connection is tried, so the host need not exist. 961 lies
// just above the upper limit, 100 well below the lower one.
TEST(DeviceConfig, ReconnectAndPduSizeAreChecked) {
    vantrel::Backend backend(nullptr, 1);
    const std::pair<Json, std::string> cases[] = {
        {{{"host", "h"}, {"reconnect", "yes"}},
         "invalid args `config` for command `connect`: invalid type: string \"yes\", expected a boolean"},
        {{{"host", "h"}, {"pdu_size", 100}},
         "invalid args `config` for command `connect`: invalid value: pdu_size 100, expected 240 to 960"},
        {{{"host", "h"}, {"pdu_size", 961}},
         "invalid args `config` for command `connect`: invalid value: pdu_size 961, expected 240 to 960"},
    };
    for (const auto& [config, want] : cases)
        EXPECT_EQ(err(call(backend, "connect", {{"deviceId", "d"}, {"config", config}})), want) << config.dump();
}

TEST(ReconnectDelay, DoublesFromHalfASecondUpToThirtyWithAFifthOfJitter) {
    using vantrel::reconnect_delay;
    // The delay is 500 ms doubled per further attempt: attempt 4 gives 4000. Attempt 7 would give
    // 32000 and is cut to 30000, and attempt 40 shows that the cap holds for large numbers.
    const std::pair<unsigned, long> cases[] = {{1, 500}, {2, 1000}, {3, 2000}, {4, 4000}, {7, 30000}, {40, 30000}};
    for (auto [attempt, ms] : cases) {
        EXPECT_EQ(reconnect_delay(attempt, 0).count(), ms) << attempt;
        // The second argument scales the jitter from -1 to 1, and the jitter is applied after the
        // cap: attempt 7 ranges from 24000 to 36000 ms.
        EXPECT_EQ(reconnect_delay(attempt, 1).count(), ms * 6 / 5) << attempt;
        EXPECT_EQ(reconnect_delay(attempt, -1).count(), ms * 4 / 5) << attempt;
    }
}

}  // namespace
}  // namespace backend_test
