// publish_start, publish_status and publish_stop: a connected device's tags on a broker.
#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include "harness.hpp"
#include "mosquitto_broker.hpp"
#include "mqtt_subscriber.hpp"

using namespace std::chrono_literals;
using namespace backend_test;
using testing_support::MosquittoBroker;
using testing_support::MqttSubscriber;

namespace {

// Follows one publishing from refused starts through live values and a lost PLC to the stop, as a
// separate subscriber sees it.
TEST(PublishCommands, PublishesStatesAndStaleValuesAndStops) {
    if (!MosquittoBroker::installed()) GTEST_SKIP() << "mosquitto is not installed (scripts/setup.sh installs it)";
    MosquittoBroker broker;
    ASSERT_TRUE(broker.start());
    vantrel::Backend backend{nullptr};
    auto started = ok(call(backend, "sim_start", {{"template", "motor"}, {"port", 0}, {"bindAddress", "127.0.0.1"}}));
    const int port = started["port"].get<int>();
    // The slash in the id is deliberate: in a topic it would open another level, so the topics
    // below carry m-1, while commands and status keep m/1.
    ok(call(backend, "connect", {{"deviceId", "m/1"}, {"config", {{"host", "127.0.0.1"}, {"port", port}}}}));

    // Refused before anything starts: a wildcard prefix, an unknown device, a bad broker URL.
    const Json tags = Json::parse(R"([{"address":"DB1.DBD0","data_type":"Real","name":"speed"}])");
    const Json broker_cfg = {{"url", broker.url()}, {"topic", "plant"}, {"password", "s3cret"}};
    // The # is an MQTT wildcard, valid in a subscription but not in a topic published to.
    EXPECT_NE(err(call(backend, "publish_start", {{"deviceId", "m/1"}, {"broker", {{"url", broker.url()}, {"topic", "a/#"}}}, {"tags", tags}})), "");
    EXPECT_NE(err(call(backend, "publish_start", {{"deviceId", "nope"}, {"broker", broker_cfg}, {"tags", tags}})), "");
    EXPECT_NE(err(call(backend, "publish_start", {{"deviceId", "m/1"}, {"broker", {{"url", "http://x"}}}, {"tags", tags}})), "");

    // Subscribed before the publishing starts, so the first state and value are not missed.
    MqttSubscriber sub(broker.port(), "plant/#");
    ASSERT_TRUE(sub.wait_subscribed());
    const auto status = ok(call(backend, "publish_start",
                                {{"deviceId", "m/1"}, {"broker", broker_cfg}, {"tags", tags}, {"intervalMs", 100}}));
    EXPECT_EQ(status.dump().find("s3cret"), std::string::npos) << "the password never comes back";
    // Waits up to five seconds for a payload holding the text. The quotes in the needles for good
    // and stale make them match a whole JSON string.
    auto has = [&](const std::string& topic, const std::string& needle) {
        return sub.wait_for(
            [&](const auto& ms) {
                return std::any_of(ms.begin(), ms.end(), [&](const auto& m) {
                    return m.topic == topic && m.payload.find(needle) != std::string::npos;
                });
            },
            5s);
    };
    EXPECT_TRUE(has("plant/m-1/$state", "online"));
    EXPECT_TRUE(has("plant/m-1/speed", "\"good\""));
    // Without a device id the answer is an object keyed by id; with one, as at the end, it is that
    // device's status alone.
    const auto all = ok(call(backend, "publish_status"));
    ASSERT_TRUE(all.contains("m/1")) << all.dump();
    EXPECT_TRUE(all["m/1"]["connected"].get<bool>());
    EXPECT_GT(all["m/1"]["sent"].get<int>(), 0);

    // The PLC goes away: the state says so and the value is the last one, marked stale.
    ok(call(backend, "disconnect", {{"deviceId", "m/1"}}));
    EXPECT_TRUE(has("plant/m-1/$state", "plc_lost"));
    EXPECT_TRUE(has("plant/m-1/speed", "\"stale\""));
    // The wait above has already seen a stale message, so this loop has something to check. The
    // value must still be a number, not null.
    for (const auto& m : sub.messages()) {
        if (m.topic == "plant/m-1/speed" && m.payload.find("stale") != std::string::npos) {
            EXPECT_TRUE(nlohmann::json::parse(m.payload)["v"].is_number()) << m.payload;
        }
    }

    ok(call(backend, "publish_stop", {{"deviceId", "m/1"}}));
    EXPECT_TRUE(has("plant/m-1/$state", "offline"));
    // Null, not an error, is the answer for a device that no longer publishes.
    EXPECT_TRUE(ok(call(backend, "publish_status", {{"deviceId", "m/1"}})).is_null());
    ok(call(backend, "sim_stop"));
}

}  // namespace
