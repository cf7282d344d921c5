// The connection check as users run it (vantrel-cli doctor) and as the page
// asks for it (the doctor command), against scripted PLCs that accept only some
// TSAPs, refuse reads, or never answer: it names what to connect with and the
// setting to change.
#include <gtest/gtest.h>

#include <mutex>

#include "cli_runner.hpp"
#include "harness.hpp"
#include "scripted_peer.hpp"

namespace backend_test {
namespace {

using testing_support::Bytes;
using testing_support::from_hex;
using testing_support::PeerConn;
using testing_support::ScriptedPeer;

// A PLC that accepts the TSAPs `accepts` allows, refuses every status list and
// block list, and answers each one-byte read with 0x2A, or refuses reads as a
// CPU with PUT/GET off does.
struct ScriptedPlc {
    // Gets the local TSAP first and the remote one second, each as raw bytes with the high byte in
    // front; a false return refuses the connection setup.
    std::function<bool(const Bytes& local, const Bytes& remote)> accepts;
    // Set, reads get an S7 header ending in error class 0x81 and code 0x04, which the matching row
    // of the table expects to see as 0x8104.
    bool put_get_off = false;

    // Answers one connection until its setup is refused, the client closes it or a PDU is too
    // short. It keeps nothing between requests, so the check may reconnect with other TSAPs as
    // often as it likes.
    void serve(PeerConn& c) const {
        if (!c.accept_setup_if(accepts)) return;
        while (auto pdu = c.read_pdu()) {
            // Bytes 1, 4 and 5 are read below without further checks, so a short PDU has to end
            // the connection here.
            if (pdu->size() < 12) return;
            Bytes answer;
            // Byte 1 of an S7 header is the PDU type, and 0x07 is userdata, which carries the
            // status list and block list requests. Whatever else arrives is answered as a read of
            // one byte.
            if ((*pdu)[1] == 0x07)
                answer = from_hex("32 07 00 00 00 00 00 0c 00 04 00 01 12 08 12 84 01 00 00 00 d4 02 0a 00 00 00");
            else if (put_get_off)
                answer = from_hex("32 03 00 00 00 00 00 00 00 00 81 04");
            else
                answer = from_hex("32 03 00 00 00 00 00 02 00 05 00 00 04 01 ff 04 00 08 2a");
            // Bytes 4 and 5 are the PDU reference, zero in the templates above. The client matches
            // an answer to its request by them, so they must be copied back.
            answer[4] = (*pdu)[4];
            answer[5] = (*pdu)[5];
            c.send_pdu(answer);
        }
    }
};

// Compares length and content, so a longer TSAP that begins with the same two bytes does not
// match. The LOGO! rows use it for the local side as well.
bool remote_is(const Bytes& remote, std::uint8_t hi, std::uint8_t lo) { return remote == Bytes{hi, lo}; }

// Runs the whole command against a fresh PLC per row and checks exit code, addressing, verdict and
// the form of the steps.
TEST(Doctor, NamesWhatToConnectWithAndTheSettingToChange) {
    struct Case {
        const char* name;
        ScriptedPlc plc;
        std::vector<std::string> extra;  // further arguments
        // The exit code says whether the device can be used, not whether it was reached: with
        // PUT/GET off a connection is found and named, yet the code is 1.
        int code;
        Json connect_with;               // null: none
        const char* verdict;             // the verdict holds this
    };
    // Remote TSAPs follow from rack and slot: rack 0, slot 2 of a pg connection is 01.02. The two
    // LOGO! rows script the same PLC and differ in --family, so the first must advise the family
    // and the second must find nothing to change.
    const Case cases[] = {
        {"only slot 2 answers", {[](const Bytes&, const Bytes& r) { return remote_is(r, 0x01, 0x02); }}, {}, 0,
         {{"rack", 0}, {"slot", 2}, {"local_tsap", "01.00"}, {"remote_tsap", "01.02"}, {"connection_type", "pg"}, {"by_rack_slot", true}},
         "Slot 2 answers, slot 1 does not: use rack 0, slot 2."},
        {"only the second pair of LOGO! TSAPs", {[](const Bytes& l, const Bytes& r) {
             // Both sides must match here, so no rack and slot can reach this PLC. The expected
             // report still holds rack 0 and slot 1, and by_rack_slot false tells that the TSAPs
             // count instead.
             return remote_is(l, 0x10, 0x00) && remote_is(r, 0x20, 0x00); }}, {}, 0,
         {{"rack", 0}, {"slot", 1}, {"local_tsap", "10.00"}, {"remote_tsap", "20.00"}, {"connection_type", "pg"}, {"by_rack_slot", false}},
         "use family logo"},
        {"the LOGO! family finds its second pair itself", {[](const Bytes& l, const Bytes& r) {
             return remote_is(l, 0x10, 0x00) && remote_is(r, 0x20, 0x00); }}, {"--family", "logo"}, 0,
         {{"rack", 0}, {"slot", 1}, {"local_tsap", "10.00"}, {"remote_tsap", "20.00"}, {"connection_type", "pg"}, {"by_rack_slot", false}},
         "these settings work"},
        {"reads refused with PUT/GET off", {[](const Bytes&, const Bytes& r) { return remote_is(r, 0x01, 0x01); }, true},
         {}, 1,
         {{"rack", 0}, {"slot", 1}, {"local_tsap", "01.00"}, {"remote_tsap", "01.01"}, {"connection_type", "pg"}, {"by_rack_slot", true}},
         "Reads are refused (0x8104): enable PUT/GET communication in the CPU's protection settings."},
        {"no way of addressing it is accepted", {[](const Bytes&, const Bytes&) { return false; }}, {}, 1, nullptr,
         "refused every way of connecting"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // The peer lives for one pass of the loop, so each row gets its own port and no connection
        // of the row before.
        ScriptedPeer peer([&](PeerConn& c) { k.plc.serve(c); });
        std::vector<std::string> args{"doctor", "--json", "--host", "127.0.0.1", "--port", std::to_string(peer.port()),
                                      "--timeout-ms", "2000"};
        // Appended last, so a row adds to the common arguments without repeating them.
        args.insert(args.end(), k.extra.begin(), k.extra.end());
        const auto r = run_cli(args);
        EXPECT_EQ(r.code, k.code) << r.out << r.err;
        // Parsing without exceptions turns broken output into a discarded value. The assertion
        // below then prints what the command wrote, instead of the test dying in the parser.
        const auto report = Json::parse(r.out, nullptr, false);
        ASSERT_TRUE(report.is_object()) << r.out << r.err;
        // The whole object is compared, so an added or missing member fails too. The row without
        // any accepted addressing expects null, not an empty object.
        EXPECT_EQ(report["connect_with"], k.connect_with) << report.dump(1);
        EXPECT_NE(report["verdict"].get<std::string>().find(k.verdict), std::string::npos) << report.dump(1);
        // A failure has to come with advice; for the rows that succeed the fix is left unchecked.
        if (k.code != 0) {
            EXPECT_FALSE(report["fix"].get<std::string>().empty()) << report.dump(1);
        }
        for (const auto& step : report["steps"]) {
            // The parser stores whole numbers from zero up as unsigned, so a negative or
            // fractional duration fails here.
            EXPECT_TRUE(step["step"].is_string() && step["ok"].is_boolean() && step["detail"].is_string() &&
                        step["ms"].is_number_unsigned())
                << step.dump();
        }
    }
}

TEST(Doctor, SaysWhichStepTimedOut) {
    // Accepts TCP and never answers: the COTP connection is the step that times out, and the check ends there.
    ScriptedPeer silent([](PeerConn& c) { c.wait_for_close(); });
    // The table above spells the option --timeout-ms, this call --timeout. The 300 ms in the
    // expected detail shows that the value arrived.
    const auto r = run_cli({"doctor", "--json", "--host", "127.0.0.1", "--port", std::to_string(silent.port()),
                            "--timeout", "300"});
    EXPECT_EQ(r.code, 1) << r.err;
    const auto report = Json::parse(r.out, nullptr, false);
    ASSERT_TRUE(report.is_object()) << r.out;
    EXPECT_TRUE(report["connect_with"].is_null());
    // Exactly two steps: after a timeout no other slot or TSAP pair is tried. It is an assertion
    // because both entries are indexed below.
    ASSERT_EQ(report["steps"].size(), 2u) << report.dump(1);
    EXPECT_EQ(report["steps"][0]["step"], "TCP connect");
    EXPECT_TRUE(report["steps"][0]["ok"].get<bool>());
    EXPECT_EQ(report["steps"][1]["step"], "COTP rack 0, slot 1");
    EXPECT_FALSE(report["steps"][1]["ok"].get<bool>());
    EXPECT_EQ(report["steps"][1]["detail"], "COTP connection: no answer within 300 ms");
    EXPECT_NE(report["verdict"].get<std::string>().find("timed out"), std::string::npos) << report.dump(1);

    // Nothing listens: the TCP connect fails and the fix names the port.
    std::uint16_t closed_port;
    { ScriptedPeer gone([](PeerConn&) {}); closed_port = gone.port(); }
    // The port belonged to a peer that is already destroyed, so the connect is refused. Without
    // --json the same findings come as text, which is what gets searched here.
    const auto refused = run_cli({"doctor", "--host", "127.0.0.1", "--port", std::to_string(closed_port)});
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.out.find("FAIL TCP connect"), std::string::npos) << refused.out;
    EXPECT_NE(refused.out.find("Fix: check the address and port"), std::string::npos) << refused.out;
}

// Code 2 keeps a wrong command line apart from code 1, a check that ran and failed. The calls
// cover a missing host, an unknown family, a TSAP that is not one and an unknown connection type.
TEST(Doctor, BadArgumentsAreUsageErrors) {
    EXPECT_EQ(run_cli({"doctor"}).code, 2);
    EXPECT_EQ(run_cli({"doctor", "--host", "127.0.0.1", "--family", "s7-5"}).code, 2);
    EXPECT_EQ(run_cli({"doctor", "--host", "127.0.0.1", "--local-tsap", "MW"}).code, 2);
    EXPECT_EQ(run_cli({"doctor", "--host", "127.0.0.1", "--connection-type", "tp"}).code, 2);
}

TEST(Doctor, ThePageAsksTheBackendAndTheSimulatorPasses) {
    vantrel::Backend backend{nullptr};
    // Port 0 lets the simulator take a free port; the one it got is in the answer and goes into
    // the config below.
    const auto started = ok(call(backend, "sim_start", {{"points", Json::parse(R"([
        {"address": "DB1.DBW0", "data_type": "Word", "value": 7}])")}, {"port", 0}}));
    const auto report = ok(call(backend, "doctor", {{"config", {{"host", "127.0.0.1"}, {"port", started["port"]}}}}));
    EXPECT_TRUE(report["ok"].get<bool>()) << report.dump(1);
    EXPECT_EQ(report["connect_with"]["slot"], 1) << report.dump(1);
    // A passing check carries an empty fix, not null, so the page can read it as a string either
    // way.
    EXPECT_EQ(report["fix"], "") << report.dump(1);
    // The family that gives the command line its usage error reaches the page as bad_input.
    const auto bad = call(backend, "doctor", {{"config", {{"host", "127.0.0.1"}, {"family", "s7-5"}}}});
    EXPECT_EQ(kind(bad), "bad_input");
}

}  // namespace
}  // namespace backend_test
