// The simulator commands: the slot, the "sim-log" lines and the stored values.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "harness.hpp"

namespace backend_test {
namespace {

class Simulator : public ::testing::Test {
protected:
    std::vector<std::string> log_lines() {
        std::vector<std::string> lines;
        for (const auto& [event, payload] : sink->events()) {
            EXPECT_EQ(event, "sim-log");
            EXPECT_EQ(payload["level"], "info");
            lines.push_back(payload["message"].get<std::string>());
        }
        sink->clear();
        return lines;
    }
    std::uint16_t start_sim(const Json& points, std::uint16_t port = 0) {
        auto r = ok(call(backend, "sim_start", {{"points", points}, {"port", port}}));
        return r.value("port", std::uint16_t(0));
    }
    bool status() { return ok(call(backend, "sim_status"))["running"].get<bool>(); }

    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    vantrel::Backend backend{sink};
};

// Whether something accepts TCP connections on the loopback port.
bool accepts(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

TEST_F(Simulator, StartReportsTheChosenPortAndStopEndsIt) {
    auto r = ok(call(backend, "sim_start", {{"points", Json::parse(R"([["MW0", null, 1], ["MW0", "Word", 2]])")},
                                            {"port", 0}}));
    const auto port = r["port"].get<std::uint16_t>();
    EXPECT_NE(port, 0);
    EXPECT_EQ(r.dump(), R"({"port":)" + std::to_string(port) + R"(,"point_count":2})");
    EXPECT_EQ(log_lines(), std::vector<std::string>{"Simulator listening on 0.0.0.0:" + std::to_string(port) +
                                                    " (2 points)"});
    EXPECT_TRUE(status());
    EXPECT_TRUE(accepts(port));

    EXPECT_EQ(ok(call(backend, "sim_stop")), Json(nullptr));
    EXPECT_EQ(log_lines(), std::vector<std::string>{"Simulator stopped"});
    EXPECT_FALSE(status());
    EXPECT_FALSE(accepts(port));

    // Stopping again is quiet.
    EXPECT_EQ(ok(call(backend, "sim_stop")), Json(nullptr));
    EXPECT_TRUE(log_lines().empty());
}

TEST_F(Simulator, EmptyStart) {
    start_sim(Json::array());
    auto lines = log_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with(" (0 points)"));
}

TEST_F(Simulator, BadPointOpensNothing) {
    auto r = call(backend, "sim_start", {{"points", Json::parse(R"([{"address":"MW0","value":1},
                                                                    {"address":"X1","value":1}])")},
                                         {"port", 0}});
    EXPECT_TRUE(err(r).starts_with("Invalid sim address 'X1': ")) << err(r);
    EXPECT_FALSE(status());
    EXPECT_TRUE(log_lines().empty());
}

TEST_F(Simulator, FailedBindKeepsTheRunningSimulator) {
    const auto running = start_sim(Json::array());
    // Another program holds the port the new start asks for.
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::listen(holder, 1);
    socklen_t len = sizeof a;
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len);
    const auto taken = ntohs(a.sin_port);
    log_lines();

    auto r = call(backend, "sim_start", {{"points", Json::array()}, {"port", taken}});
    EXPECT_EQ(err(r), "Failed to start simulator: Address already in use (os error 98)");
    EXPECT_TRUE(status());
    EXPECT_TRUE(accepts(running));
    EXPECT_TRUE(log_lines().empty());
    ::close(holder);
}

TEST_F(Simulator, SecondStartLeavesNoListenerBehind) {
    const auto first = start_sim(Json::array());
    // Same port: the running one makes way.
    EXPECT_EQ(start_sim(Json::array(), first), first);
    // Another port: the old listener is closed, not orphaned.
    const auto second = start_sim(Json::array());
    EXPECT_NE(second, first);
    EXPECT_FALSE(accepts(first));
    EXPECT_TRUE(accepts(second));
}

TEST_F(Simulator, SetBeforeStartFails) {
    EXPECT_EQ(err(call(backend, "sim_set_value", {{"address", "MW0"}, {"dataType", "Word"}, {"value", 1}})),
              "Simulator is not running");
    EXPECT_EQ(err(call(backend, "sim_set_bool", {{"address", "M0.0"}, {"active", true}})), "Simulator is not running");
}

// Values stored by start and by the set commands, as a client reads them back.
TEST_F(Simulator, StoredValuesReadBack) {
    const auto port = start_sim(Json::parse(R"([
        {"address": "DB1.DBD0", "data_type": "Real", "value": 1450},
        {"address": "DB1.DBW22", "data_type": null, "value": 15234.6},
        {"address": "DB1.DBB30", "data_type": "Byte", "value": -3},
        {"address": "DB1.DBB31", "data_type": "Byte", "value": 300},
        {"address": "DB1.DBW32", "data_type": "Word", "value": 2.5},
        {"address": "DB1.DBX34.0", "data_type": "Bool", "value": 0.5},
        {"address": "DB1.DBD36", "data_type": "String", "value": 2.5}
    ])"));
    ok(call(backend, "connect", {{"deviceId", "d"}, {"config", {{"host", "127.0.0.1"}, {"port", port}}}}));
    auto read = [&](const Json& tags) { return ok(call(backend, "read_tags", {{"deviceId", "d"}, {"tags", tags}})); };
    EXPECT_EQ(read(Json::parse(R"([{"address":"DB1.DBD0","data_type":"Real"},{"address":"DB1.DBW22"},
        {"address":"DB1.DBB30"},{"address":"DB1.DBB31"},{"address":"DB1.DBW32"},{"address":"DB1.DBX34.0"},
        {"address":"DB1.DBD36","data_type":"Real"}])")),
              Json::parse("[1450.0, 15235, 0, 255, 3, true, 2.5]"));

    ok(call(backend, "sim_set_value", {{"address", "DB1.DBW22"}, {"dataType", "Word"}, {"value", 65535.7}}));
    ok(call(backend, "sim_set_value", {{"address", "DB1.DBD0"}, {"dataType", "real"}, {"value", -1.25}}));
    ok(call(backend, "sim_set_bool", {{"address", "DB1.DBX20.0"}, {"active", true}}));
    ok(call(backend, "sim_set_bool", {{"address", "DB1.DBX34.0"}, {"active", false}}));
    EXPECT_EQ(read(Json::parse(R"([{"address":"DB1.DBW22"},{"address":"DB1.DBD0","data_type":"Real"},
        {"address":"DB1.DBX20.0"},{"address":"DB1.DBX34.0"}])")),
              Json::parse("[65535, -1.25, true, false]"));
    auto bad = call(backend, "sim_set_bool", {{"address", "nonsense"}, {"active", true}});
    EXPECT_TRUE(err(bad).starts_with("Invalid address 'nonsense': ")) << err(bad);
    EXPECT_TRUE(log_lines().size() == 1);  // only the start line: set commands send no event
}

}  // namespace
}  // namespace backend_test
