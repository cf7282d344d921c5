// vantrel-cli against a simulated S7-1500 whose DB has optimized access: the
// classic route refused as a CPU refuses it, the secured route offered beside it.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "cli_runner.hpp"
#include "harness.hpp"
#include "ostra/s7/secure_client.hpp"
#include "ostra/s7/server.hpp"
#include "runtime.hpp"
#include "vantrel/app_records.hpp"
#include "vantrel/secure_sim.hpp"

namespace backend_test {
namespace {

// A fixture that can't be opened gives an empty text rather than a failure here, so look at the
// path first if the simulator's start or the browse goes wrong.
std::string read_fixture(const char* name) {
    std::FILE* f = std::fopen((std::string(LAYOUT_FIXTURES "/") + name).c_str(), "rb");
    std::string text;
    if (!f) return text;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    std::fclose(f);
    return text;
}

// Starts a simulated CPU with the optimized DB "Line" as DB 7 and runs commands against it, by the
// CLI through secure() or by the backend's own commands. Each test begins with no trust file, so
// its first secured connection is a first use.
class SecureCli : public ::testing::Test {
protected:
    void SetUp() override {
        // The source text names the block but gives no number, so "db" assigns it: Line becomes DB
        // 7, the 7 at the end of 8A0E0007 in the access sequences.
        const Json layout = {
            {"files", Json::array({{{"name", "plant_optimized.db"}, {"text", read_fixture("plant_optimized.db")}}})},
            {"db", {{"Line", 7}}}};
        started = ok(call(backend, "sim_start",
                          {{"points", Json::array()}, {"port", 0}, {"family", "s7-1500"}, {"layout", layout}}));
        port = std::to_string(started["port"].get<int>());
        // The process id keeps test processes that run at the same time from sharing pinned
        // certificates.
        trust = (std::filesystem::temp_directory_path() /
                 ("vantrel-secure-cli-" + std::to_string(::getpid()) + ".txt")).string();
        // A file left by an earlier run would hold another certificate or hide the first-use
        // message.
        std::filesystem::remove(trust);
    }
    void TearDown() override { std::filesystem::remove(trust); }
    // A command by name over the secured connection, pinning into the test's own file.
    Ran secure(std::string command, std::vector<std::string> args) {
        std::vector<std::string> all = {command, "--host", "127.0.0.1", "--port", port, "--trust-file", trust};
        // browse is called without --protocol; for the others the option goes in right after the
        // command's name, ahead of the test's own arguments.
        if (command != "browse") all.insert(all.begin() + 1, {"--protocol", "secure"});
        all.insert(all.end(), args.begin(), args.end());
        return run_cli(all);
    }
    // Declared before the backend, which takes it in its initializer; members are built in this
    // order.
    std::shared_ptr<RecordingSink> events = std::make_shared<RecordingSink>();
    vantrel::Backend backend{events};
    Json started;
    std::string port;
    std::string trust;
};

// Every member with its access sequence: the DB's area, then one LID per level, in
// declaration order from the first LID 9; an array's element by its 0-based index.
TEST_F(SecureCli, BrowseListsEveryMemberWithItsAccessSequence) {
    auto r = secure("browse", {"--csv"});
    ASSERT_EQ(r.code, 0) << r.err;
    // The LIDs are hexadecimal. flags is the eighth member, so 9 + 7 = 16 gives 10. stations[1] is
    // the first element of Array[1..2], so its index is 0, and temp, the first member in it, is 9
    // again: 11.0.9.
    const struct { const char* name; const char* type; const char* access; } rows[] = {
        {"\"Line\".pump", "Struct", "8A0E0007.9"},
        {"\"Line\".pump.rpm", "Int", "8A0E0007.9.9"},
        {"\"Line\".pump.fault", "Bool", "8A0E0007.9.A"},
        {"\"Line\".running", "Bool", "8A0E0007.A"},
        {"\"Line\".speed", "Real", "8A0E0007.B"},
        {"\"Line\".count", "DInt", "8A0E0007.C"},
        {"\"Line\".mode", "Byte", "8A0E0007.D"},
        {"\"Line\".status", "Word", "8A0E0007.E"},
        {"\"Line\".label", "String[16]", "8A0E0007.F"},
        {"\"Line\".flags", "Array[0..9] of Bool", "8A0E0007.10"},
        {"\"Line\".stations", "Array[1..2] of Struct", "8A0E0007.11"},
        {"\"Line\".stations[1].temp", "Int", "8A0E0007.11.0.9"},
        {"\"Line\".level", "LReal", "8A0E0007.12"},
    };
    for (const auto& row : rows) {
        std::string quoted = "\"";
        // CSV doubles the quotes inside a quoted field: "Line".pump is looked for as
        // """Line"".pump". The commas added around type and access keep a longer value from
        // matching.
        for (const char* c = row.name; *c; ++c) quoted += *c == '"' ? std::string("\"\"") : std::string(1, *c);
        quoted += "\"";
        EXPECT_NE(r.out.find(quoted + "," + row.type + "," + row.access + ","), std::string::npos)
            << row.name << "\n" << r.out;
    }
    // The notice goes to stderr, which leaves the CSV on stdout fit for parsing, and shows the
    // same fingerprint the simulator reported.
    EXPECT_NE(r.err.find("Trusting the CPU's certificate on first use: SHA-256 " + started["certificate"].get<std::string>()),
              std::string::npos)
        << r.err;

    // The filter ignores case: STATIONS[1] finds stations[1]. It keeps the two members of that
    // element and none of stations[2].
    auto filtered = secure("browse", {"--json", "--filter", "STATIONS[1]"});
    ASSERT_EQ(filtered.code, 0) << filtered.err;
    const auto json = Json::parse(filtered.out);
    ASSERT_EQ(json.size(), 2u) << filtered.out;
    EXPECT_EQ(json[0]["name"], "\"Line\".stations[1].temp");
    EXPECT_EQ(json[0]["hmi_accessible"], true);
}

TEST_F(SecureCli, TenNamesOfMixedTypesReadTheirStartValuesAndAWriteReadsBack) {
    // The fifth name is given without quotes on purpose: it resolves like the quoted form, and the
    // output repeats each name as it was typed.
    auto r = secure("read", {"\"Line\".speed", "\"Line\".label", "\"Line\".flags[3]", "\"Line\".flags[4]",
                             "Line.stations[2].temp", "\"Line\".pump.rpm", "\"Line\".status", "\"Line\".count",
                             "\"Line\".level", "\"Line\".mode"});
    ASSERT_EQ(r.code, 0) << r.err;
    // The order is that of the arguments, not of the block. Words and bytes print as unsigned
    // decimals, so the Word 0xBEEF shows as 48879.
    EXPECT_EQ(r.out,
              "\"Line\".speed 12.5\n\"Line\".label \"Line 1\"\n\"Line\".flags[3] true\n\"Line\".flags[4] false\n"
              "Line.stations[2].temp -5\n\"Line\".pump.rpm 1450\n\"Line\".status 48879\n\"Line\".count -42\n"
              "\"Line\".level 2.25\n\"Line\".mode 42\n");

    // Strings are given bare after the equals sign, while the read above prints them in quotes.
    auto w = secure("write", {"\"Line\".speed=14.5", "\"Line\".label=Line 2", "\"Line\".stations[1].ok=false"});
    ASSERT_EQ(w.code, 0) << w.err;
    auto back = secure("read", {"--json", "\"Line\".speed", "\"Line\".label", "\"Line\".stations[1].ok"});
    ASSERT_EQ(back.code, 0) << back.err;
    // With --json only the values are printed, as one array in the order asked, so the caller has
    // to keep the names.
    EXPECT_EQ(back.out, "[14.5,\"Line 2\",false]\n");

    auto unknown = secure("read", {"\"Line\".sped"});
    EXPECT_EQ(unknown.code, 1);
    EXPECT_NE(unknown.err.find("\"Line\".sped: "), std::string::npos) << unknown.err;
    // label is a String[16], so 17 characters must be refused, not cut to fit.
    auto too_long = secure("write", {"\"Line\".label=" + std::string(17, 'x')});
    EXPECT_EQ(too_long.code, 1) << too_long.err;
}

// The device's one poll reads the names over the secured route beside the addresses:
// the page's view gets them with their qualities, an alarm watches one, a recording holds them.
TEST_F(SecureCli, ThePollOfASecureDeviceServesNamesToEverySink) {
    char tmpl[] = "/tmp/vantrel-secure-poll-XXXXXX";
    ASSERT_TRUE(::mkdtemp(tmpl));
    const std::filesystem::path data = tmpl;
    ::setenv("XDG_DATA_HOME", tmpl, 1);
    const Json config = {{"host", "127.0.0.1"}, {"port", std::stoi(port)}, {"protocol", "secure"}, {"trust_file", trust}};
    ok(call(backend, "connect", {{"deviceId", "line"}, {"config", config}}));
    // The address needs its data_type, while the names go without: their types come from the CPU's
    // program and are checked in the readings below. The last name doesn't exist, to show that one
    // refused tag leaves the others readable.
    const Json tags = Json::array({{{"name", "speed"}, {"address", "\"Line\".speed"}},
                                   {{"address", "MW0"}, {"data_type", "Word"}},
                                   {{"address", "\"Line\".label"}},
                                   {{"address", "\"Line\".stations[2].temp"}},
                                   {{"address", "\"Line\".nothing"}}});
    ok(call(backend, "subscribe_tags", {{"deviceId", "line"}, {"viewId", "tab"}, {"tags", tags}, {"intervalMs", 100}}));
    const Json speed = {{"address", "\"Line\".speed"}, {"name", "speed"}};
    // speed starts at 12.5, already above the limit of 10, so the alarm is raised without any
    // write.
    ok(call(backend, "set_alarms", {{"deviceId", "line"}, {"alarms", Json::array({{{"tag", speed}, {"kind", "high"}, {"limit", 10}}})}}));
    const auto rec = ok(call(backend, "record_start",
                             {{"deviceId", "line"}, {"tags", Json::array({speed, {{"address", "\"Line\".count"}}})}, {"intervalMs", 100}}));

    Json last;
    std::string raised;
    // Waits at most 300 times 10 ms, about 3 s, and ends early once both a full cycle and the
    // alarm have been seen. The event list is read from its start on every round.
    for (int i = 0; i < 300 && (last.is_null() || raised.empty()); ++i) {
        for (const auto& [event, payload] : events->events()) {
            // Cycles that carry an error, or in which the first name is not good yet, are passed
            // over, so the checks below see a settled cycle.
            if (event == "device-values" && !payload.contains("err") && payload["values"].size() == 5 &&
                payload["values"][0]["quality"] == "good")
                last = payload;
            if (event == "alarm" && payload["transition"] == "raised") raised = payload["message"].get<std::string>();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(last.is_null()) << "no cycle with the names' values";
    const auto& v = last["values"];
    // The index leads back to the tags above. The refused name keeps its place in the list with a
    // null value, so readings can be matched to tags by position.
    const struct { std::size_t at; Json value; const char* quality; const char* type; } want[] = {
        {0, 12.5, "good", "Real"}, {1, 0, "good", "Word"}, {2, "Line 1", "good", "String"}, {3, -5, "good", "Int"},
        {4, nullptr, "refused", ""}};
    for (const auto& w : want) {
        EXPECT_EQ(v[w.at]["value"], w.value) << v[w.at].dump();
        EXPECT_EQ(v[w.at]["quality"], w.quality) << v[w.at].dump();
        EXPECT_EQ(v[w.at]["data_type"], w.type) << v[w.at].dump();
        // The refused reading has to fit the record's form just as the good ones do.
        EXPECT_EQ(vantrel::app_record_mismatch("TagReading", v[w.at]), "");
    }
    EXPECT_EQ(v[4]["kind"], "not_found") << v[4].dump();
    EXPECT_FALSE(v[4]["err"].get<std::string>().empty()) << v[4].dump();
    EXPECT_EQ(raised, "ALARM raised: speed > 10 (value 12.5, limit 10)");

    // About three more cycles at 100 ms, so that the recording has enough samples for the check
    // below.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto stopped = ok(call(backend, "record_stop", {{"deviceId", "line"}}));
    EXPECT_GT(stopped["samples"].get<int>(), 2) << stopped.dump();
    const auto read = ok(call(backend, "record_read", {{"file", rec["file"]}, {"buckets", 4}}));
    // speed stays at 12.5, so the alarm is raised once and never clears: one entry.
    EXPECT_EQ(read["alarms"].size(), 1u) << read.dump();
    ok(call(backend, "disconnect", {{"deviceId", "line"}}));
    ::unsetenv("XDG_DATA_HOME");
    std::filesystem::remove_all(data);
}

// watch and record run names on the same session as addresses, alarms on names included.
TEST_F(SecureCli, WatchAndRecordTakeNames) {
    // An address carries its type after a colon, a name does not. The count of 3 ends the command
    // by itself.
    auto watched = secure("watch", {"--interval-ms", "100", "--count", "3", "--alarm", "\"Line\".speed > 10",
                                    "\"Line\".speed", "MW0:Word", "\"Line\".label", "\"Line\".nothing"});
    EXPECT_EQ(watched.code, 0) << watched.err;
    // These fragments begin with a space because other text comes before them on the line.
    for (const char* line : {" ALARM raised: \"Line\".speed > 10 (value 12.5, limit 10)\n", " \"Line\".speed 12.5\n",
                             " MW0 0\n", " \"Line\".label \"Line 1\"\n"})
        EXPECT_NE(watched.out.find(line), std::string::npos) << line << " in " << watched.out;
    // A refused name says so once, with what to do, and never prints a value.
    EXPECT_NE(watched.err.find("\"Line\".nothing: \"Line\" has no member nothing (browse"), std::string::npos) << watched.err;
    // The refusal belongs on stderr alone, so stdout stays a plain stream of values and alarms.
    EXPECT_EQ(watched.out.find("nothing"), std::string::npos) << watched.out;

    const auto file = std::filesystem::temp_directory_path() / ("vantrel-secure-rec-" + std::to_string(::getpid()) + ".sqlite");
    std::filesystem::remove(file);
    // 0.6 s at 100 ms is about six cycles; the check for at least 4 leaves room for a slow start.
    auto recorded = secure("record", {"--interval-ms", "100", "--duration", "0.6", "--json", "--out", file.string(),
                                      "\"Line\".speed", "\"Line\".count"});
    ASSERT_EQ(recorded.code, 0) << recorded.err;
    // Parsing starts at the first brace, so text printed ahead of the JSON summary does no harm.
    const auto summary = Json::parse(recorded.out.substr(recorded.out.find('{')));
    EXPECT_GE(summary["samples"].get<int>(), 4) << recorded.out;
    EXPECT_EQ(summary["gaps"], 0) << recorded.out;
    std::filesystem::remove(file);
}

// One device, two routes: names over the secured connection, addresses by the classic link.
TEST_F(SecureCli, ADeviceWithTheSecureProtocolReadsNamesAndAddressesInOneList) {
    // One config serves both routes: the host and port are the same for names and addresses, and
    // the protocol setting makes names readable.
    const Json config = {{"host", "127.0.0.1"}, {"port", std::stoi(port)}, {"protocol", "secure"}, {"trust_file", trust}};
    const auto connected = ok(call(backend, "connect", {{"deviceId", "line"}, {"config", config}}));
    EXPECT_EQ(connected["protocol"], "secure");
    const Json tags = Json::array({{{"address", "\"Line\".speed"}},
                                   {{"address", "MW0"}, {"data_type", "Word"}},
                                   {{"address", "\"Line\".stations[2].temp"}},
                                   {{"address", "\"Line\".nothing"}}});
    auto values = ok(call(backend, "read_tags", {{"deviceId", "line"}, {"tags", tags}}));
    // The unknown name gives null in its own place and doesn't fail the whole read.
    EXPECT_EQ(values.dump(), "[12.5,0,-5,null]");

    ok(call(backend, "write_tag", {{"deviceId", "line"}, {"address", "\"Line\".count"}, {"dataType", "DInt"}, {"value", 7}}));
    values = ok(call(backend, "read_tags", {{"deviceId", "line"}, {"tags", Json::array({{{"address", "\"Line\".count"}}})}}));
    // The count started at -42, so the 7 can only come from the write.
    EXPECT_EQ(values.dump(), "[7]");

    // A classic device takes names as it always did: as addresses it cannot parse.
    ok(call(backend, "connect", {{"deviceId", "plain"}, {"config", {{"host", "127.0.0.1"}, {"port", std::stoi(port)}}}}));
    // Same CPU and port, but connected without the secure protocol, so this shows the setting is
    // kept for each device.
    EXPECT_FALSE(call(backend, "read_tags", {{"deviceId", "plain"}, {"tags", Json::array({{{"address", "\"Line\".count"}}})}}).has_value());
    // An unknown protocol must be refused when connecting, with an error that names the setting,
    // instead of falling back to the classic route.
    auto bad = call(backend, "connect", {{"deviceId", "odd"}, {"config", {{"host", "127.0.0.1"}, {"protocol", "tls"}}}});
    ASSERT_FALSE(bad.has_value());
    EXPECT_NE(bad.error().text.find("protocol"), std::string::npos) << bad.error().text;
    ok(call(backend, "disconnect", {{"deviceId", "line"}}));
    ok(call(backend, "disconnect", {{"deviceId", "plain"}}));
}

// Tags by name join a page's list and a recording: the editor's check takes them with their
// type, and the device's poll reads them over the secured route beside an absolute address.
TEST_F(SecureCli, NamesPassTheTagCheckAndRecordOverTheSecuredRoute) {
    // No device is given, so the check works on the tags alone. It answers one entry per tag in
    // order: null for an accepted tag, otherwise the reason as text.
    const auto checked = ok(call(backend, "check_tags", {{"tags", Json::array({{{"address", "\"Line\".speed"}, {"data_type", "Real"}},
                                                                                {{"address", "\"Line\".speed"}, {"data_type", "Floaty"}},
                                                                                {{"address", "DB1.DBX99999.0"}}})}}));
    ASSERT_EQ(checked.size(), 3u);
    EXPECT_TRUE(checked[0].is_null()) << checked.dump();
    EXPECT_TRUE(checked[1].is_string() && checked[2].is_string()) << checked.dump();

    // The recording needs a data folder of its own, since this fixture sets none; the variable is
    // unset again below.
    char tmpl[] = "/tmp/vantrel-secure-rec-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::filesystem::path dir = tmpl;
    ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
    const Json config = {{"host", "127.0.0.1"}, {"port", std::stoi(port)}, {"protocol", "secure"}, {"trust_file", trust}};
    ok(call(backend, "connect", {{"deviceId", "line"}, {"config", config}}));
    const Json tags = Json::array({{{"address", "\"Line\".speed"}, {"data_type", "Real"}, {"name", "speed"}},
                                   {{"address", "MW0"}, {"data_type", "Word"}, {"name", "mw"}},
                                   {{"address", "\"Line\".stations[2].temp"}, {"data_type", "Int"}, {"name", "temp"}}});
    const auto started = ok(call(backend, "record_start", {{"deviceId", "line"}, {"intervalMs", 50}, {"tags", tags}}));
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    ok(call(backend, "record_stop", {{"deviceId", "line"}}));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto read = ok(call(backend, "record_read", {{"file", started["file"]}, {"buckets", 4}}));
    ok(call(backend, "disconnect", {{"deviceId", "line"}}));
    ::unsetenv("XDG_DATA_HOME");
    // The answer is already held in read, so the folder can go before the assertions, and a
    // failing one leaves nothing behind.
    std::filesystem::remove_all(dir);
    ASSERT_EQ(read["tags"].size(), 3u) << read.dump();
    const struct { const char* name; double value; } want[] = {{"speed", 12.5}, {"mw", 0}, {"temp", -5}};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& t = read["tags"][i];
        EXPECT_EQ(t["name"], want[i].name);
        ASSERT_FALSE(t["points"].empty()) << t.dump();
        // Element 0 of a point is the time and 1 a value. The values are constant, so the first
        // bucket is enough.
        EXPECT_EQ(t["points"][0][1].get<double>(), want[i].value) << t.dump();
    }
    // A link entry is allowed, but the recording must not begin with a lost link.
    EXPECT_TRUE(read["links"].empty() || read["links"][0]["state"] != "lost") << read["links"].dump();
}

// The page's Browse PLC: the rows browse --json prints, with the certificate it trusted.
TEST_F(SecureCli, BrowsePlcAnswersTheRowsAndTheCertificate) {
    // No protocol is set here: browsing takes the secured route by itself, as the browse command
    // does.
    const Json config = {{"host", "127.0.0.1"}, {"port", std::stoi(port)}};
    const auto got = ok(call(backend, "browse_plc", {{"config", config}, {"trustFile", trust}}));
    EXPECT_EQ(got["certificate"], started["certificate"]);
    // SetUp removed the trust file, so this connection is the one that pins the certificate.
    EXPECT_EQ(got["firstUse"], true);
    ASSERT_TRUE(got["rows"].is_array());
    const auto& first = got["rows"][0];
    EXPECT_EQ(first["name"], "\"Line\".pump");
    EXPECT_EQ(first["access"], "8A0E0007.9");
    EXPECT_EQ(first["struct"], true);
    // The first and last rows together show that the declaration order is kept, from pump to
    // level.
    EXPECT_EQ(got["rows"].back()["name"], "\"Line\".level");
}

// Returns what the command prints on stdout. A command that can't be started gives an empty text,
// and the exit status is not passed on, so callers must judge by the output.
std::string run_command(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buf[4096];
        while (auto n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
        ::pclose(pipe);
    }
    return out;
}

// `--pcap FILE` writes FILE.keys beside the capture: tshark then shows the offer and
// decrypts every record after the handshake.
TEST_F(SecureCli, APcapAndItsKeyLogLetTsharkDecryptTheSession) {
    if (std::system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "tshark is not installed (scripts/setup.sh)";
    const auto pcap = (std::filesystem::temp_directory_path() / ("vantrel-secure-" + std::to_string(::getpid()) + ".pcap")).string();
    auto r = secure("read", {"--pcap", pcap, "\"Line\".speed"});
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_TRUE(std::filesystem::exists(pcap + ".keys"));
    // The port is chosen at run time, so tshark has to be told to read it as TPKT. The script then
    // finds TLS inside COTP, and the key log opens the records. The six fields come out in the
    // order in which f is indexed below.
    const auto out = run_command("tshark -r " + pcap + " -d tcp.port==" + port + ",tpkt -o tls.keylog_file:" + pcap +
                                 ".keys -X lua_script:" VANTREL_SOURCE_DIR "/scripts/wireshark/cotp_tls.lua" +
                                 " -T fields -E 'separator=|' -e tls.handshake.type -e tls.handshake.ciphersuite" +
                                 " -e tls.handshake.extensions.supported_version -e tls.handshake.extensions_supported_group" +
                                 " -e tls.record.content_type -e data.data 2>/dev/null");
    // Both files go before the checks, so a failed check leaves no capture or keys behind.
    std::filesystem::remove(pcap);
    std::filesystem::remove(pcap + ".keys");
    bool offer = false, after_handshake = false;
    int application = 0;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string v; std::getline(fields, v, '|');) f.push_back(v);
        // getline yields no last field when a line ends with the separator, so the row is filled
        // up to six before it is indexed.
        f.resize(6);
        // Type 1 is the ClientHello. Its offer is TLS 1.3 (0x0304) with two AES-GCM suites and the
        // group x25519 (0x001d).
        if (f[0] == "1") {
            offer = true;
            EXPECT_EQ(f[1], "0x1302,0x1301,0x00ff") << line;
            EXPECT_EQ(f[2], "0x0304") << line;
            EXPECT_EQ(f[3], "0x001d") << line;
        }
        // Type 20 is Finished, which TLS 1.3 sends encrypted, so seeing it already proves that the
        // keys fit. The search is by substring because one packet may hold several messages.
        if (f[0].find("20") != std::string::npos) after_handshake = true;
        // 23 is application data. TLS 1.3 also wraps its encrypted handshake messages in that
        // type, so counting waits for Finished.
        if (after_handshake && f[4].find("23") != std::string::npos) {
            ++application;
            EXPECT_TRUE(f[5].starts_with("72")) << "not decrypted: " << line;  // the symbolic protocol's frame
        }
    }
    EXPECT_TRUE(offer) << out;
    EXPECT_GE(application, 6) << out;  // the session's set-up, the browse and the read, each asked and answered
}

// A name resolved against one program and sent to a CPU whose program has changed since.
TEST(SecureProgram, ANameWhoseCrcNoLongerMatchesSaysTheProgramChanged) {
    testing_support::Runtime rt;
    // Starts a CPU whose DB 7 holds the single member speed of the given type. Name, number and
    // position are equal in both programs, so the type is the only difference the CPU can notice.
    const auto serve = [&](const std::string& speed_type) {
        ostra::s7::S7ServerOptions options;
        options.bind_address = "127.0.0.1";
        const std::string source = "DATA_BLOCK \"Line\"\n{ S7_Optimized_Access := 'TRUE' }\nVERSION : 0.1\n"
                                   "   STRUCT\n      speed : " + speed_type + ";\n   END_STRUCT;\nBEGIN\nEND_DATA_BLOCK\n";
        // This fills in the options with the secured offer, so it must come before the server
        // starts with them.
        auto fp = vantrel::offer_secure_sim(options, {}, {{"line.db", source}}, {{"line", 7}});
        EXPECT_TRUE(fp.has_value()) << fp.error();
        auto s = rt.run(ostra::s7::S7Server::start({}, 0, options));
        EXPECT_TRUE(s.has_value());
        return *s;
    };
    auto before = serve("Real");
    auto after = serve("Int");
    const auto trust = std::filesystem::temp_directory_path() / ("vantrel-crc-" + std::to_string(::getpid()) + ".txt");
    // Both clients may share one trust file: the servers have the same address but different
    // ports.
    const auto connect = [&](const ostra::s7::S7Server& s) {
        ostra::s7::SecureClientConfig cfg;
        cfg.host = "127.0.0.1";
        cfg.port = s.port();
        cfg.timeout_ms = 3000;
        cfg.trust_file = trust;
        auto c = rt.run(ostra::s7::SecureClient::connect(cfg));
        EXPECT_TRUE(c.has_value()) << c.error().text();
        return *c;
    };
    auto old_client = connect(*before);
    // The symbol is resolved while speed is a Real, and it carries what the other CPU will
    // compare.
    auto symbol = rt.run(old_client->resolve("\"Line\".speed"));
    ASSERT_TRUE(symbol.has_value()) << symbol.error().text();
    auto new_client = connect(*after);
    // The value fits the symbol's old type, so the refusal comes from the changed program, not
    // from a mismatch on the client's side.
    ostra::s7::SecureClient::Write stale{*symbol, ostra::s7::S7Value::real(1.0f)};
    auto written = rt.run(new_client->write({stale}));
    ASSERT_FALSE(written.has_value());
    // The cause is checked as well as the text, since callers can branch on it without parsing a
    // message.
    EXPECT_EQ(written.error().cause(), ostra::protocol::Cause::NotFound);
    EXPECT_NE(written.error().text().find("the PLC's program changed: browse again"), std::string::npos)
        << written.error().text();
    // The clients close first, while their servers still run to answer them.
    rt.run(old_client->close());
    rt.run(new_client->close());
    rt.run(before->stop());
    rt.run(after->stop());
    std::filesystem::remove(trust);
}

TEST_F(SecureCli, AClassicReadOfTheOptimizedDbIsRefusedAndTheDoctorAdvisesTheSecuredConnection) {
    // The certificate the simulator made at start, for the user to compare.
    ASSERT_TRUE(started.contains("certificate")) << started.dump();
    // SHA-256 has 32 bytes: two hex digits each and 31 separators between them make 95 characters.
    EXPECT_EQ(started["certificate"].get<std::string>().size(), 32u * 3 - 1);

    // Without --protocol the read takes the classic route, where the CPU refuses the optimized DB
    // with the same error as for an address out of range.
    auto read = run_cli({"read", "--host", "127.0.0.1", "--port", port, "DB7.DBB0"});
    EXPECT_EQ(read.code, 1);
    EXPECT_EQ(read.err, "DB7.DBB0: item error 0x05 (address out of range)\n");

    auto doctor = run_cli({"doctor", "--host", "127.0.0.1", "--port", port, "--json"});
    // Parsing without exceptions turns bad output into a value that is no object, so the assertion
    // below can show what the doctor printed.
    const auto report = Json::parse(doctor.out, nullptr, false);
    ASSERT_TRUE(report.is_object()) << doctor.out << doctor.err;
    // The doctor tells the two cases apart that the read can't: the DB exists, but its access is
    // optimized. The advice to read by name depends on the CPU offering the secured connection.
    EXPECT_EQ(report.value("verdict", ""),
              "DB7 exists but cannot be read by address: it uses optimized access; this CPU offers the secured "
              "connection: tags in optimized DBs can be read by name.");
}

}  // namespace
}  // namespace backend_test
