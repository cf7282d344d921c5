// The simulator commands: the slot, the "sim-log" lines and the stored values.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "harness.hpp"

namespace backend_test {
namespace {

class Simulator : public ::testing::Test {
protected:
    // Returns the messages since the previous call, because it clears the sink at the end. Tests
    // also call it just to discard earlier lines. Any event other than "sim-log" at level "info"
    // fails the test, apart from the skipped device states.
    std::vector<std::string> log_lines() {
        std::vector<std::string> lines;
        for (const auto& [event, payload] : sink->events()) {
            if (event == "device-state") continue;  // a device connected to the simulator
            EXPECT_EQ(event, "sim-log");
            EXPECT_EQ(payload["level"], "info");
            lines.push_back(payload["message"].get<std::string>());
        }
        sink->clear();
        return lines;
    }
    // Port 0 lets the system choose a free port, so tests do not depend on a fixed one. The return
    // value is the port the reply names, or 0 if it names none.
    std::uint16_t start_sim(const Json& points, std::uint16_t port = 0) {
        auto r = ok(call(backend, "sim_start", {{"points", points}, {"port", port}}));
        return r.value("port", std::uint16_t(0));
    }
    bool status() { return ok(call(backend, "sim_status"))["running"].get<bool>(); }

    // Must stay declared before the backend, which is constructed from it: members are initialised
    // in order of declaration.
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
    // A listening socket is enough for this to succeed, since the kernel completes the handshake
    // before the server calls accept. It therefore tests for a listener, not for a simulator that
    // answers.
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

TEST_F(Simulator, StartReportsTheChosenPortAndStopEndsIt) {
    // Points may also be written as arrays of address, type and value, with null for no type. Both
    // entries name MW0 and the reply still counts 2, so duplicates are not merged in the count.
    auto r = ok(call(backend, "sim_start", {{"points", Json::parse(R"([["MW0", null, 1], ["MW0", "Word", 2]])")},
                                            {"port", 0}}));
    const auto port = r["port"].get<std::uint16_t>();
    EXPECT_NE(port, 0);
    // Comparing the dumped text checks the order of the keys as well as their values.
    EXPECT_EQ(r.dump(), R"({"port":)" + std::to_string(port) + R"(,"point_count":2,"family":"s7-1500"})");
    EXPECT_EQ(log_lines(), std::vector<std::string>{"Simulator listening on 0.0.0.0:" + std::to_string(port) +
                                                    " (2 points)"});
    EXPECT_TRUE(status());
    EXPECT_TRUE(accepts(port));

    EXPECT_EQ(ok(call(backend, "sim_stop")), Json(nullptr));
    // The probe above opened and closed a connection without sending anything. Only the stop line
    // may appear, so such a visit must not be logged.
    EXPECT_EQ(log_lines(), std::vector<std::string>{"Simulator stopped"});
    EXPECT_FALSE(status());
    EXPECT_FALSE(accepts(port));

    // Stopping again is quiet.
    EXPECT_EQ(ok(call(backend, "sim_stop")), Json(nullptr));
    EXPECT_TRUE(log_lines().empty());
}

TEST_F(Simulator, StopEndsTheLinkOfATabOnIt) {
    const auto port = start_sim(Json::parse(R"([{"address": "DB1.DBW0", "data_type": "Word", "value": 7}])"));
    ok(call(backend, "connect", {{"deviceId", "d"}, {"config", {{"host", "127.0.0.1"}, {"port", port}}}}));
    const Json tags = Json::parse(R"([{"address": "DB1.DBW0", "data_type": "Word"}])");
    // This read proves that the link works and the value is 7, so the failure after the stop can
    // only come from the stop.
    EXPECT_EQ(ok(call(backend, "read_tags", {{"deviceId", "d"}, {"tags", tags}})), Json::parse("[7]"));
    ok(call(backend, "sim_stop"));
    // The tab does not go on reading the memory of a simulator that was stopped.
    EXPECT_FALSE(call(backend, "read_tags", {{"deviceId", "d"}, {"tags", tags}}).has_value());
    // Disconnecting still succeeds although the simulator at the other end is gone.
    ok(call(backend, "disconnect", {{"deviceId", "d"}}));
}

TEST_F(Simulator, EmptyStart) {
    // An empty list is a valid start, unlike a missing one, which is refused when no template is
    // given.
    start_sim(Json::array());
    auto lines = log_lines();
    ASSERT_EQ(lines.size(), 1u);
    // Only the end of the line is compared, because the port before it differs from run to run.
    EXPECT_TRUE(lines[0].ends_with(" (0 points)"));
}

// The first point is valid and the second is not. The whole start must be refused before anything
// listens or is logged, rather than going ahead with the good point.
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
    // Zeroing the address leaves the port at 0, so bind picks a free one, which getsockname then
    // reads back into the same structure.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::listen(holder, 1);
    socklen_t len = sizeof a;
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len);
    // The socket structure holds the port in network byte order, while the command takes a plain
    // number.
    const auto taken = ntohs(a.sin_port);
    // Discards the start line of the running simulator, so that the empty log checked below speaks
    // for the failed start alone.
    log_lines();

    auto r = call(backend, "sim_start", {{"points", Json::array()}, {"port", taken}});
    // 98 is the number of EADDRINUSE on Linux, so this text is tied to that platform.
    EXPECT_EQ(err(r), "Failed to start simulator: Address already in use (os error 98)");
    // The kind lets the page say "Port N is in use" beside its port field.
    EXPECT_EQ(kind(r), "address_in_use");
    EXPECT_TRUE(status());
    // A start that fails must not already have closed the old listener. The simulator has to
    // survive with its port still open.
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
    // A start on a new port replaces the running simulator instead of adding a second one, so the
    // first port must stop accepting.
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
    // The values are chosen for their conversions. Integers round, halves away from zero (15234.6
    // to 15235, 2.5 to 3, -7.6 to -8), and bytes are clamped (-3 to 0, 300 to 255). A Bool of 0.5
    // is true, and a String takes the number's text. The points must not overlap: the LReal at
    // byte 44 fills 44 to 51, and the Date starts at 52.
    const auto port = start_sim(Json::parse(R"([
        {"address": "DB1.DBD0", "data_type": "Real", "value": 1450},
        {"address": "DB1.DBW22", "data_type": null, "value": 15234.6},
        {"address": "DB1.DBB30", "data_type": "Byte", "value": -3},
        {"address": "DB1.DBB31", "data_type": "Byte", "value": 300},
        {"address": "DB1.DBW32", "data_type": "Word", "value": 2.5},
        {"address": "DB1.DBX34.0", "data_type": "Bool", "value": 0.5},
        {"address": "DB1.DBD36", "data_type": "String", "value": 2.5},
        {"address": "DB1.DBW42", "data_type": "Int", "value": -7.6},
        {"address": "DB1.DBB44", "data_type": "LReal", "value": 0.1},
        {"address": "DB1.DBW52", "data_type": "Date", "value": "2024-03-15"}
    ])"));
    ok(call(backend, "connect", {{"deviceId", "d"}, {"config", {{"host", "127.0.0.1"}, {"port", port}}}}));
    auto read = [&](const Json& tags) { return ok(call(backend, "read_tags", {{"deviceId", "d"}, {"tags", tags}})); };
    // Tags without a type are read by the width in their address: DBB as a byte, DBW as an
    // unsigned word, DBX as a bit. The others name a type because the address alone would not give
    // it.
    EXPECT_EQ(read(Json::parse(R"([{"address":"DB1.DBD0","data_type":"Real"},{"address":"DB1.DBW22"},
        {"address":"DB1.DBB30"},{"address":"DB1.DBB31"},{"address":"DB1.DBW32"},{"address":"DB1.DBX34.0"},
        {"address":"DB1.DBD36","data_type":"String"},{"address":"DB1.DBW42","data_type":"Int"},
        {"address":"DB1.DBB44","data_type":"LReal"},{"address":"DB1.DBW52","data_type":"Date"}])")),
              Json::parse(R"([1450.0, 15235, 0, 255, 3, true, "2.5", -8, 0.1, "2024-03-15"])"));

    // A value that rounds past the top of a Word must stay at 65535 and not wrap round to 0.
    ok(call(backend, "sim_set_value", {{"address", "DB1.DBW22"}, {"dataType", "Word"}, {"value", 65535.7}}));
    // Type names are accepted in any case, here "real" and below "INT", and a number may come as
    // text, as "-300" does.
    ok(call(backend, "sim_set_value", {{"address", "DB1.DBD0"}, {"dataType", "real"}, {"value", -1.25}}));
    ok(call(backend, "sim_set_value", {{"address", "DB1.DBW42"}, {"dataType", "INT"}, {"value", "-300"}}));
    ok(call(backend, "sim_set_value", {{"address", "DB1.DBW52"}, {"dataType", "Date"}, {"value", "2000-02-29"}}));
    // 2000 was a leap year and 2001 was not, so the same day is valid in one and refused in the
    // other. The read further down shows that the refused value left the earlier date in place.
    EXPECT_EQ(err(call(backend, "sim_set_value", {{"address", "DB1.DBW52"}, {"dataType", "Date"}, {"value", "2001-02-29"}})),
              "'2001-02-29' is not a Date (YYYY-MM-DD, 1990-01-01 to 2169-06-06)");
    // The simulated CPU's texts are Windows-1252: what it cannot hold is refused, not dropped.
    EXPECT_EQ(err(call(backend, "sim_set_value", {{"address", "DB1.DBB60"}, {"dataType", "String"}, {"value", "\u0151"}})),
              "'\u0151' has no place in code page 1252");
    EXPECT_EQ(read(Json::parse(R"([{"address":"DB1.DBW42","data_type":"Int"},{"address":"DB1.DBW52","data_type":"Date"}])")),
              Json::parse(R"([-300, "2000-02-29"])"));
    // This bit was not among the points given at the start, yet it can be set and read back: the
    // set commands reach memory beyond the listed points.
    ok(call(backend, "sim_set_bool", {{"address", "DB1.DBX20.0"}, {"active", true}}));
    ok(call(backend, "sim_set_bool", {{"address", "DB1.DBX34.0"}, {"active", false}}));
    EXPECT_EQ(read(Json::parse(R"([{"address":"DB1.DBW22"},{"address":"DB1.DBD0","data_type":"Real"},
        {"address":"DB1.DBX20.0"},{"address":"DB1.DBX34.0"}])")),
              Json::parse("[65535, -1.25, true, false]"));
    auto bad = call(backend, "sim_set_bool", {{"address", "nonsense"}, {"active", true}});
    EXPECT_TRUE(err(bad).starts_with("Invalid address 'nonsense': ")) << err(bad);
    EXPECT_TRUE(log_lines().size() == 1);  // only the start line: set commands send no event
}

// A value a client or the page writes stays: the generator leaves the point
// alone until it is released, and sim_info names it and the clients being served.
TEST_F(Simulator, WritesHoldTheirPointsUntilReleased) {
    // The Reals are neighbours and the two Bools share byte 8, so a hold that reached too far
    // would show up in the list.
    const auto port = start_sim(Json::parse(R"([
        {"address": "DB1.DBD0", "data_type": "Real", "value": 1450},
        {"address": "DB1.DBD4", "data_type": "Real", "value": 12},
        {"address": "DB1.DBX8.0", "data_type": "Bool", "value": 0},
        {"address": "DB1.DBX8.1", "data_type": "Bool", "value": 0}
    ])"));
    auto info = [&] { return ok(call(backend, "sim_info")); };
    // Values given at the start do not count as writes, so nothing is held yet.
    EXPECT_EQ(info()["held"], Json::array());
    EXPECT_EQ(info()["clients"], Json::array());

    ok(call(backend, "connect", {{"deviceId", "d"}, {"config", {{"host", "127.0.0.1"}, {"port", port}}}}));
    // This write travels through the device connection, so the simulator has to find the point
    // from the memory that was written. The bit below is set directly by command. Both must end in
    // a hold.
    ok(call(backend, "write_tag", {{"deviceId", "d"}, {"address", "DB1.DBD4"}, {"dataType", "Real"}, {"value", 99.5}}));
    // The page's own override of one bit holds that bit, not its neighbour.
    ok(call(backend, "sim_set_bool", {{"address", "DB1.DBX8.0"}, {"active", true}}));

    // Taken once, so that the checks below all look at the same moment.
    auto i = info();
    EXPECT_EQ(i["running"], true);
    EXPECT_EQ(i["port"], port);
    EXPECT_EQ(i["template"], nullptr);
    EXPECT_EQ(i["held"], Json::parse(R"(["DB1.DBD4", "DB1.DBX8.0"])"));
    EXPECT_EQ(i["values"], Json::parse(R"([{"address": "DB1.DBD0", "value": 1450.0}, {"address": "DB1.DBD4", "value": 99.5},
        {"address": "DB1.DBX8.0", "value": true}, {"address": "DB1.DBX8.1", "value": false}])"));
    // Exactly one client, the connection opened above. Only its address prefix is compared, since
    // the client's own port is chosen by the system.
    ASSERT_EQ(i["clients"].size(), 1u);
    EXPECT_TRUE(i["clients"][0].get<std::string>().starts_with("127.0.0.1:"));

    ok(call(backend, "sim_release", {{"address", "DB1.DBD4"}}));
    // Releasing one address leaves the other hold untouched.
    EXPECT_EQ(info()["held"], Json::parse(R"(["DB1.DBX8.0"])"));
    ok(call(backend, "sim_release", {{"address", ""}}));
    EXPECT_EQ(info()["held"], Json::array());

    ok(call(backend, "disconnect", {{"deviceId", "d"}}));
    ok(call(backend, "sim_stop"));
    // Asking a stopped simulator for its state is not an error and gives just this one key,
    // whereas a release is refused.
    EXPECT_EQ(info(), Json::parse(R"({"running": false})"));
    EXPECT_EQ(err(call(backend, "sim_release", {{"address", ""}})), "Simulator is not running");
}

// Started from a template, the simulator runs its signals itself: no page sends
// values, yet a client sees them move; held points stay and STOP pauses them.
TEST_F(Simulator, TemplateSignalsRunWithoutAPage) {
    // No points are sent: the template alone supplies the ten counted below.
    auto started = ok(call(backend, "sim_start", {{"template", "motor"}, {"port", 0}}));
    EXPECT_EQ(started["point_count"], 10);
    EXPECT_EQ(started["template"], "motor");
    const auto port = started["port"].get<std::uint16_t>();
    EXPECT_EQ(ok(call(backend, "sim_status"))["template"], "motor");
    ok(call(backend, "connect", {{"deviceId", "d"}, {"config", {{"host", "127.0.0.1"}, {"port", port}}}}));
    // speed, current, temp, torque, power and freq: the points with noise.
    const auto moving = Json::parse(R"([{"address":"DB1.DBD0","data_type":"Real"},{"address":"DB1.DBD4","data_type":"Real"},
        {"address":"DB1.DBD8","data_type":"Real"},{"address":"DB1.DBD12","data_type":"Real"},
        {"address":"DB1.DBD16","data_type":"Real"},{"address":"DB1.DBD24","data_type":"Real"}])");
    auto read = [&](const Json& tags) { return ok(call(backend, "read_tags", {{"deviceId", "d"}, {"tags", tags}})); };
    // Waits 1.1 s, a little more than the name says, to leave a margin beyond a full second.
    const auto one_second = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1100)); };
    const auto changed = changed_count;

    one_second();
    const auto first = read(moving);
    one_second();
    const auto second = read(moving);
    // Five of the six are enough, because noise may by chance give one point the same value twice.
    EXPECT_GE(changed(first, second), 5) << first << " then " << second;
    EXPECT_GE(second[0].get<double>(), 1400);
    EXPECT_LE(second[0].get<double>(), 1500);
    // These two belong to the template as well but carry no noise, so they can be compared
    // exactly.
    EXPECT_EQ(read(Json::parse(R"([{"address":"DB1.DBX20.0"},{"address":"DB1.DBW22"}])")), Json::parse("[true, 15234]"));

    // A client's write and the page's override both stay as written.
    ok(call(backend, "write_tag", {{"deviceId", "d"}, {"address", "DB1.DBD4"}, {"dataType", "Real"}, {"value", 99.5}}));
    ok(call(backend, "sim_set_value", {{"address", "DB1.DBD8"}, {"dataType", "Real"}, {"value", 20}}));
    one_second();
    auto held = read(moving);
    // Indexes 1 and 2 are DBD4 and DBD8 in the list of moving tags. Without a hold, the second
    // just waited would have replaced both values.
    EXPECT_EQ(held[1], 99.5);
    EXPECT_EQ(held[2], 20.0);
    EXPECT_EQ(ok(call(backend, "sim_info"))["held"], Json::parse(R"(["DB1.DBD4", "DB1.DBD8"])"));

    // In STOP the program does not run: nothing moves until the CPU runs again.
    ok(call(backend, "cpu_control", {{"deviceId", "d"}, {"command", "stop"}}));
    EXPECT_EQ(ok(call(backend, "sim_status"))["mode"], "STOP");
    // Read after the stop has taken effect, and so a fair baseline. Reads are still answered in
    // STOP; only the signals stand still.
    const auto stopped = read(moving);
    one_second();
    EXPECT_EQ(read(moving), stopped);
    ok(call(backend, "cpu_control", {{"deviceId", "d"}, {"command", "warm-restart"}}));
    one_second();
    // Two of the six points were held before the stop, which leaves four to move. Asking for three
    // allows one of them to repeat its value.
    EXPECT_GE(changed(stopped, read(moving)), 3);

    ok(call(backend, "disconnect", {{"deviceId", "d"}}));
    ok(call(backend, "sim_stop"));
    // The key stays in the status after a stop, with null as its value.
    EXPECT_EQ(ok(call(backend, "sim_status"))["template"], nullptr);
}

TEST_F(Simulator, TemplateArgumentFaults) {
    EXPECT_EQ(err(call(backend, "sim_start", {{"template", "pump"}, {"port", 0}})), "Unknown template 'pump'");
    // Points sent beside a template are checked as ever.
    auto bad = call(backend, "sim_start", {{"template", "motor"}, {"points", Json::parse(R"([["X1", null, 1]])")}, {"port", 0}});
    EXPECT_TRUE(err(bad).starts_with("Invalid sim address 'X1': ")) << err(bad);
    // Without a template the points are required.
    EXPECT_FALSE(call(backend, "sim_start", {{"port", 0}}).has_value());
    // None of the three refused starts may leave a simulator running.
    EXPECT_FALSE(status());
}

// The CPU the simulator plays, as the page chooses it: the family decides which slot a device reaches.
TEST_F(Simulator, PlaysTheChosenFamily) {
    auto started = ok(call(backend, "sim_start", {{"points", Json::array()}, {"port", 0}, {"family", "s7-300"},
                                                  {"dataBlocks", Json::parse(R"([{"number": 7, "size": 4}])")}}));
    EXPECT_EQ(started["family"], "s7-300");
    const auto port = started["port"].get<std::uint16_t>();
    // Reconnecting is off and the timeout is 2 s, so an attempt on the wrong slot ends in one
    // prompt failure instead of being retried.
    auto device = [&](int slot) {
        return Json{{"host", "127.0.0.1"}, {"port", port}, {"slot", slot}, {"reconnect", false}, {"timeout_ms", 2000}};
    };
    // As an s7-300 the simulator answers in slot 2 only among the two tried, so the same port
    // gives a refusal or a link depending on the slot.
    EXPECT_FALSE(call(backend, "connect", {{"deviceId", "wrong"}, {"config", device(1)}}).has_value()) << "slot 1";
    ok(call(backend, "connect", {{"deviceId", "right"}, {"config", device(2)}}));
    // DB7 has 4 bytes, numbered 0 to 3. DBW2 uses bytes 2 and 3 and just fits, DBW4 would need 4
    // and 5, and DB8 was never declared. The bad tags must not make the whole read fail.
    const auto values = ok(call(backend, "read_tags", {{"deviceId", "right"},
        {"tags", Json::parse(R"([{"address": "DB7.DBW2"}, {"address": "DB7.DBW4"}, {"address": "DB8.DBW0"}])")}}));
    // A data block declared only by number and size reads as zero.
    EXPECT_EQ(values[0], 0);
    // A tag without a value carries its reason in its place.
    EXPECT_TRUE(values[1].contains("error")) << "past the end of DB7: " << values[1].dump();
    EXPECT_TRUE(values[2].contains("error")) << "no DB8: " << values[2].dump();
    ok(call(backend, "disconnect", {{"deviceId", "right"}}));
    ok(call(backend, "sim_stop"));

    // Each case has a single wrong argument just outside its limit or list, such as a password of
    // 9 characters where 8 are allowed.
    const struct { const char* name; Json args; const char* error; } bad[] = {
        {"unknown family", {{"family", "s5"}}, "Unknown CPU family 's5'"},
        {"protection 4", {{"protection", 4}}, "protection: expected 1, 2 or 3"},
        {"a data block of 0 bytes", {{"dataBlocks", Json::parse(R"([{"number": 1, "size": 0}])")}},
         "dataBlocks: each is {number: 1-65535, size: 1-65536}"},
        {"a long password", {{"password", "123456789"}}, "password: at most 8 characters"},
    };
    for (const auto& b : bad) {
        // The case is const, so its arguments are copied before the points and port are added.
        // With those in place, the argument under test is the only reason left to refuse.
        auto args = b.args;
        args["points"] = Json::array();
        args["port"] = 0;
        EXPECT_EQ(err(call(backend, "sim_start", args)), b.error) << b.name;
    }
    // The earlier simulator was stopped before the loop, so a running one here would mean that a
    // refused start had opened something.
    EXPECT_FALSE(status());
}

}  // namespace
}  // namespace backend_test
