// Devices do not wait for each other; one device's exchanges do not overlap;
// input that the command layer can refuse never reaches the wire.
#include <gtest/gtest.h>

#include "counting_peer.hpp"
#include "harness.hpp"

namespace backend_test {
namespace {

using namespace std::chrono_literals;

// No time limit: a silent peer holds the exchange until the peer closes.
Json config_for(std::uint16_t port) { return {{"host", "127.0.0.1"}, {"port", port}, {"timeout_ms", 0}}; }

Json read_args(const std::string& id) {
    return {{"deviceId", id}, {"tags", Json::array({{{"address", "MW0"}}})}};
}

TEST(NoTraffic, RefusedInputSendsNothing) {
    CountingPeer peer;
    vantrel::Backend backend(nullptr);
    ok(call(backend, "connect", {{"deviceId", "d"}, {"config", config_for(peer.port())}}));
    const std::pair<const char*, Json> refused[] = {
        {"read_tags", {{"deviceId", "d"}, {"tags", Json::parse(R"([{"address":"DB1.DBW0"},{"address":"XYZ"}])")}}},
        {"read_tags", {{"deviceId", "d"}, {"tags", Json::array()}}},
        {"write_tag", {{"deviceId", "d"}, {"address", "MW0"}, {"dataType", "Foo"}, {"value", 1}}},
        {"write_tag", {{"deviceId", "d"}, {"address", "MW0"}, {"dataType", "Word"}, {"value", 70000}}},
        {"write_tag", {{"deviceId", "d"}, {"address", "MD0"}, {"dataType", "Real"}, {"value", "12,5"}}},
        {"write_tag", {{"deviceId", "d"}, {"address", "M0.0"}, {"dataType", "Bool"}, {"value", "yes"}}},
        {"write_tag", {{"deviceId", "d"}, {"address", "MW0"}, {"dataType", "Int"}, {"value", nullptr}}},
        {"write_tag", {{"deviceId", "d"}, {"address", "MW0"}, {"dataType", "Word"}}},
        {"delete_plc_block", {{"deviceId", "d"}, {"blockType", "OB/FB/FC"}, {"blockNumber", 1}}},
        {"delete_plc_block", {{"deviceId", "d"}, {"blockType", "DB"}, {"blockNumber", 70000}}},
        {"upload_block_to_file", {{"deviceId", "d"}, {"blockType", "DB"}, {"blockNumber", 1.5}, {"filePath", "x"}}},
    };
    for (const auto& [cmd, args] : refused) call(backend, cmd, args);
    EXPECT_EQ(peer.bytes_after_setup(), 0u);
}

TEST(Concurrency, OneDeviceExchangesOneAtATime) {
    CountingPeer peer;
    vantrel::Backend backend(nullptr, 4);
    ok(call(backend, "connect", {{"deviceId", "d"}, {"config", config_for(peer.port())}}));
    auto first = start(backend, "read_tags", read_args("d").dump());
    auto second = start(backend, "read_tags", read_args("d").dump());
    EXPECT_EQ(peer.wait_frames(1), 1u);
    std::this_thread::sleep_for(200ms);
    // The second request waits for the client's lock while the first has no reply.
    EXPECT_EQ(peer.frames_after_setup(), 1u);
    peer.close_all();
    EXPECT_FALSE(finish(first).has_value());
    EXPECT_FALSE(finish(second).has_value());
}

TEST(Concurrency, SilentDeviceHoldsUpNobodyElse) {
    CountingPeer silent_a;
    CountingPeer silent_b;
    vantrel::Backend backend(nullptr);
    auto sim = ok(call(backend, "sim_start", {{"points", Json::parse(R"([["MW0", null, 5]])")}, {"port", 0}}));
    ok(call(backend, "connect", {{"deviceId", "a"}, {"config", config_for(silent_a.port())}}));
    ok(call(backend, "connect", {{"deviceId", "b"}, {"config", config_for(silent_b.port())}}));
    ok(call(backend, "connect", {{"deviceId", "live"}, {"config", config_for(sim["port"].get<std::uint16_t>())}}));

    // Two devices' reads are on the wire at once.
    auto stuck_a = start(backend, "read_tags", read_args("a").dump());
    auto stuck_b = start(backend, "read_tags", read_args("b").dump());
    EXPECT_EQ(silent_a.wait_frames(1), 1u);
    EXPECT_EQ(silent_b.wait_frames(1), 1u);

    // While they wait, everything else answers.
    EXPECT_EQ(ok(call(backend, "read_tags", read_args("live"))), Json::array({5}));
    EXPECT_EQ(ok(call(backend, "list_devices")).size(), 3u);
    EXPECT_EQ(ok(call(backend, "disconnect", {{"deviceId", "live"}})), Json(nullptr));
    // Disconnecting a stuck device unregisters it at once, even before its close can run.
    auto closing = start(backend, "disconnect", Json{{"deviceId", "a"}}.dump());
    for (int i = 0; i < 100 && ok(call(backend, "list_devices")).size() != 1; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(ok(call(backend, "list_devices")), Json::array({"b"}));
    EXPECT_EQ(stuck_a.wait_for(0s), std::future_status::timeout);

    silent_a.close_all();
    silent_b.close_all();
    EXPECT_FALSE(finish(stuck_a).has_value());
    EXPECT_FALSE(finish(stuck_b).has_value());
    EXPECT_EQ(ok(finish(closing)), Json(nullptr));
    // A failed exchange does not unregister the device.
    EXPECT_EQ(ok(call(backend, "list_devices")), Json::array({"b"}));
}

}  // namespace
}  // namespace backend_test
