// vantrel-cli as users and scripts run it, against the real simulator: exit
// codes of failed items, arguments refused before any traffic, and a name
// lookup that never ends bounded by the time limit.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cli_runner.hpp"
#include "harness.hpp"
#include "scripted_peer.hpp"
#include "slow_parts_peer.hpp"
#include "wire/szl_frames.hpp"

// Runs the vantrel-cli binary in child processes and compares its exit code, stdout and stderr
// with expected text. The two fixtures start a simulator through a Backend in the test process and
// keep its port as a string, which the tests hand to the child as --port. Where the PLC has to
// refuse or stall, a scripted peer takes the simulator's place. Commands that end by themselves go
// through run_cli, while `sim`, which runs until it is signalled, is spawned by hand so that its
// first line can be read while it lives. The expected exit codes are 0 for success, 1 for a run
// that failed and 2 for arguments or layout files that were refused.
extern char** environ;

namespace backend_test {
namespace {

class Cli : public ::testing::Test {
protected:
    // Port 0 lets the system pick a free port, so the real number has to be taken from the reply.
    // gtest builds a new fixture object for each test, so what one test writes to its simulator
    // does not reach the next.
    void SetUp() override {
        auto started = ok(call(backend, "sim_start", {{"points", Json::parse(R"([
            {"address": "DB1.DBW0", "data_type": "Word", "value": 7}
        ])")}, {"port", 0}}));
        port = std::to_string(started["port"].get<int>());
    }
    vantrel::Backend backend{nullptr};
    std::string port;
};

TEST_F(Cli, FailedItemsFailTheRunAndSayWhy) {
    // Every value is printed, null where the PLC refused; each refusal is named on stderr.
    // DB1 holds the one word at 0: a dword at 65534 runs past its end.
    auto read = run_cli({"read", "--host", "127.0.0.1", "--port", port, "DB1.DBW0", "DB1.DBD65534"});
    // One refused item is enough for exit code 1, even though the other item was read and printed.
    EXPECT_EQ(read.code, 1);
    EXPECT_EQ(read.out, "DB1.DBW0 7\nDB1.DBD65534 null\n");
    EXPECT_EQ(read.err, "DB1.DBD65534: item error 0x05 (address out of range)\n");

    // The JSON form is an array by position: a refused item keeps its place as null, so the values
    // after it do not shift.
    auto json = run_cli({"read", "--json", "--host", "127.0.0.1", "--port", port, "DB1.DBW0", "DB1.DBD65534"});
    EXPECT_EQ(json.code, 1);
    EXPECT_EQ(json.out, "[7,null]\n");

    auto fine = run_cli({"read", "--host", "127.0.0.1", "--port", port, "DB1.DBW0"});
    EXPECT_EQ(fine.code, 0) << fine.err;

    auto write = run_cli({"write", "--host", "127.0.0.1", "--port", port, "DB1.DBD65534=1"});
    EXPECT_EQ(write.code, 1);
    EXPECT_NE(write.err.find("DB1.DBD65534: "), std::string::npos) << write.err;
}

// `read --pcap` records the whole exchange so Wireshark's dissectors read it:
// the COTP connection, the S7 set-up, and the read with its item and value.
TEST_F(Cli, ReadRecordsACaptureThatTsharkDissects) {
    if (std::system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "tshark is not installed (scripts/setup.sh)";
    // mkdtemp writes the generated name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/vantrel-pcap-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/read.pcap";
    auto read = run_cli({"read", "--host", "127.0.0.1", "--port", port, "--pcap", file, "DB1.DBW0"});
    ASSERT_EQ(read.code, 0) << read.err;
    EXPECT_EQ(read.out, "DB1.DBW0 7\n");

    // The simulator is not on port 102: tell tshark the port carries TPKT.
    const std::string command = "tshark -r " + file + " -d tcp.port==" + port + ",tpkt -V 2>&1";
    // Stays empty if popen fails, and the searches below then fail. The command sends stderr into
    // the same pipe, so a complaint from tshark appears in the failure text.
    std::string dissected;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buf[4096];
        while (auto n = std::fread(buf, 1, sizeof buf, pipe)) dissected.append(buf, n);
        ::pclose(pipe);
    }
    // Together these follow the exchange from connection to value. DB1.DBW0 shows up as two bytes
    // from bit address 0.0, and its value 7 as 0007, high byte first.
    for (const char* expected : {
             "PDU Type: CR Connect Request (0x0e)", "PDU Type: CC Connect Confirm (0x0d)",
             "Function: Setup communication (0xf0)", "Function: Read Var (0x04)",
             "Item [1]: (DB 1.DBX 0.0 BYTE 2)", "Return code: Success (0xff)", "Data: 0007"}) {
        EXPECT_NE(dissected.find(expected), std::string::npos) << expected << "\n" << dissected.substr(0, 20000);
    }
    // tshark marks a packet it cannot decode as malformed and carries on, so the expected strings
    // alone could match in a capture that is partly broken.
    EXPECT_EQ(dissected.find("Malformed"), std::string::npos) << dissected.substr(0, 20000);
    // rmdir removes only an empty directory, so the capture has to go first.
    std::remove(file.c_str());
    ::rmdir(dir);
}

// The limit is inclusive: one day is 24 * 60 * 60 * 1000 = 86400000 ms, which the last run
// accepts, while 86400001 is refused. 18446744073709551615 is 2^64 - 1, the largest unsigned
// 64-bit value.
TEST_F(Cli, ArgumentsOutsideTheirRangeAreUsageErrors) {
    const struct { const char* name; std::vector<std::string> args; } cases[] = {
        {"no time at all", {"--timeout-ms", "0"}},
        {"more than a day", {"--timeout-ms", "86400001"}},
        {"beyond the clock", {"--timeout-ms", "18446744073709551615"}},
        {"an empty host", {"--host", ""}},
        {"a host with a control character", {"--host", "127.0.0.1\x01"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"read", "--host", "127.0.0.1", "--port", port};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("DB1.DBW0");
        auto r = run_cli(args);
        EXPECT_EQ(r.code, 2) << c.name << ": " << r.err;
        EXPECT_TRUE(r.out.empty()) << c.name;
    }
    auto day = run_cli({"read", "--host", "127.0.0.1", "--port", port, "--timeout-ms", "86400000", "DB1.DBW0"});
    EXPECT_EQ(day.code, 0) << day.err;
}

// A CPU that keeps no operating-mode list (0x0424): info prints everything
// else and marks the mode as missing with its reason, in JSON and on stderr.
TEST(CliInfo, AMissingStatusListIsMarkedAndTheRestPrinted) {
    using testing_support::Bytes;
    using testing_support::from_hex;
    const szl_frames::Pair lists[] = {szl_frames::kComponentId, szl_frames::kModuleId, szl_frames::kDiag,
                                      szl_frames::kCommCaps, szl_frames::kProtection};
    // The list id is the big-endian pair that starts four bytes before the end of a request: a
    // request ending in 04 24 00 00 gives 0x04 << 8 | 0x24 = 0x0424. The request must hold at
    // least four bytes.
    const auto list_id = [](const Bytes& request) { return (request[request.size() - 4] << 8) | request[request.size() - 3]; };
    // The handler captures lists and list_id by reference. They are declared before the peer and
    // therefore outlive it.
    testing_support::ScriptedPeer peer([&](testing_support::PeerConn& c) {
        if (!c.accept_setup()) return;
        while (auto pdu = c.read_pdu()) {
            // Starts as the refusal and is replaced only when the requested id matches one in
            // lists. The mode list is not among them, so its request keeps the refusal, which the
            // test looks for as 0xD402.
            Bytes answer = from_hex(
                "03 00 00 21 02 f0 80 32 07 00 00 00 00 00 0c 00 04 00 01 12 08 12 84 01 00 00 00 d4 02 0a 00 00 00");
            for (const auto& list : lists)
                if (list_id(from_hex(list.request)) == list_id(*pdu)) answer = from_hex(list.answer);
            // Copies the request's PDU reference into the reply, so that the client can match the
            // two. It sits at offset 4 of the S7 header; the answer also carries 4 bytes of TPKT
            // and 3 of COTP in front, hence 7 + 4 = 11.
            answer[11] = (*pdu)[4];
            answer[12] = (*pdu)[5];
            c.send(answer);
        }
    });
    const auto r = run_cli({"info", "--host", "127.0.0.1", "--port", std::to_string(peer.port()), "--timeout-ms", "2000"});
    EXPECT_EQ(r.code, 0) << r.err;
    // With exceptions turned off, text that is not JSON gives a discarded value. The is_object
    // check then fails and shows the output instead of the test ending in an exception.
    const auto info = Json::parse(r.out, nullptr, false);
    ASSERT_TRUE(info.is_object()) << r.out << r.err;
    EXPECT_TRUE(info["mode"].is_null());
    EXPECT_EQ(info["cpu_info"]["module_type"], "CPU 315-2 PN/DP") << info.dump(1);
    EXPECT_TRUE(info["protection"].is_object());
    EXPECT_TRUE(info["capabilities"].is_object());
    EXPECT_EQ(info["diag_buffer"]["entries"].size(), 10u);
    // Exactly one entry: a second list that went missing would otherwise pass unnoticed beside the
    // mode.
    ASSERT_EQ(info["missing"].size(), 1u) << info.dump(1);
    EXPECT_NE(info["missing"]["mode"]["error"].get<std::string>().find("0xD402"), std::string::npos) << info.dump(1);
    EXPECT_EQ(info["missing"]["mode"]["kind"], "plc_refused");
    EXPECT_TRUE(r.err.starts_with("mode: Status list failed: PLC error 0xD402")) << r.err;
}

// A CPU that answers each piece of a reply 1.5 s late with "more follows", for at most six
// answers per connection: --timeout-ms bounds the whole command, not each part.
TEST(CliTimeLimit, AnAnswerInSlowPartsEndsAtTheCommandsLimit) {
    auto peer = slow_parts_peer(6);
    const std::string port = std::to_string(peer->port());
    char dir[] = "/tmp/vantrel-slow-XXXXXX";
    ASSERT_TRUE(::mkdtemp(dir));
    const std::string file = std::string(dir) + "/fb1.bin";
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {"info", {"info"}, "cpu_info: Status list failed: not done within the time limit of 2000 ms"},
        {"upload", {"blocks", "--upload", "FB", "1", file}, "Upload block failed: not done within the time limit of 2000 ms"},
    };
    for (const auto& c : cases) {
        auto args = c.args;
        for (const char* a : {"--host", "127.0.0.1", "--port", port.c_str(), "--timeout-ms", "2000"}) args.push_back(a);
        const auto r = run_cli(args);
        std::printf("[ figures ] %s against 1.5 s parts at --timeout-ms 2000 ended after %lld ms\n", c.name,
                    (long long)r.took.count());
        EXPECT_EQ(r.code, 1) << c.name << ": " << r.out << r.err;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << c.name << ": " << r.err;
        // Each part arrives within 2 s, so a limit applied per part would never trip and six parts
        // would take about 6 * 1.5 = 9 s. The second part is due at about 3 s, so staying below
        // that also shows that the command did not wait for it before giving up.
        EXPECT_LT(r.took, std::chrono::milliseconds(3000)) << c.name;
    }
    EXPECT_FALSE(std::filesystem::exists(file)) << "a failed upload leaves no file";
    std::filesystem::remove_all(dir);
}

TEST(CliHelp, ShowsNumbersAsNumbers) {
    auto help = run_cli({"read", "--help"});
    EXPECT_EQ(help.code, 0);
    // The loop variable is unsigned so that bytes from 0x80 up, as in UTF-8 text, do not turn
    // negative and count as control bytes. A default of 0 or 1 printed as a character instead of a
    // digit would be caught here.
    for (unsigned char c : help.out) EXPECT_TRUE(c >= 0x20 || c == '\n') << "control byte " << int(c) << " in --help";
    // The space after the digit is part of the match, so a longer number that merely starts with
    // it does not pass.
    EXPECT_NE(help.out.find("--rack UINT=0 "), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("--slot UINT=1 "), std::string::npos) << help.out;
}

// The preloaded library replaces getaddrinfo in the child only, since run_cli adds these entries
// to the child's environment and not to the test's own. AddressSanitizer refuses to start when
// another library is loaded ahead of its runtime, which the second entry turns off for sanitizer
// builds.
TEST(CliLookup, ANameThatNeverResolvesEndsAtTheTimeLimit) {
    // The name server stalls for 15 s; the limit is 1 s.
    auto r = run_cli({"read", "--host", "plc.slow.test", "--timeout-ms", "1000", "DB1.DBW0"},
                     {"LD_PRELOAD=" SLOW_GETADDRINFO, "ASAN_OPTIONS=verify_asan_link_order=0"});
    std::printf("[ figures ] read with a 15 s lookup and a 1 s limit ended after %lld ms\n", (long long)r.took.count());
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("Connection failed: plc.slow.test:102: name lookup: no answer within"), std::string::npos) << r.err;
    // Ten seconds lies between the 1 s limit and the 15 s stall: a slow machine still passes, but
    // a run that waited for the lookup does not.
    EXPECT_LT(r.took, std::chrono::seconds(10)) << "the lookup, not the limit, decided when it ended";
}

// `vantrel-cli sim --template` runs the same generator as the window: values
// move, a client's write stays, STOP pauses, and SIGTERM ends it cleanly.
TEST(CliSim, TemplateSignalsRunOnTheirOwn) {
    // Spawned by hand because run_cli reads until the output ends, which `sim` reaches only when
    // it is stopped. O_CLOEXEC leaves the child with just the copy on descriptor 1, so once the
    // parent has closed its own write end, the pipe ends when the child exits.
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::vector<std::string> args{VANTREL_CLI, "sim", "--template", "process", "--bind", "127.0.0.1", "--port", "0"};
    std::vector<char*> argv;
    // These pointers lead into the strings of args, so args must not change between here and the
    // spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Ends the simulator even when an assertion leaves the test early.
    struct Child {
        pid_t pid = -1;
        // Signals the child, waits for it and returns its wait status, or -1 if there is no child.
        // Clearing pid makes a second call do nothing, so the destructor that runs after an
        // explicit end cannot signal a process that has since been given the same number.
        int end(int sig) {
            int status = -1;
            // The check matters: kill with pid -1 would signal every process the user is allowed
            // to signal.
            if (pid > 0) ::kill(pid, sig), ::waitpid(pid, &status, 0);
            pid = -1;
            return status;
        }
        ~Child() { end(SIGKILL); }
    } child;
    const bool spawned = ::posix_spawn(&child.pid, VANTREL_CLI, &fa, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    ASSERT_TRUE(spawned);
    // Reads one byte at a time so that nothing after the newline is consumed; what follows is
    // collected in rest at the end. Waiting for this line also means that the simulator is
    // listening before the backend connects.
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ASSERT_TRUE(line.starts_with("Simulator listening on 127.0.0.1:")) << line;
    EXPECT_TRUE(line.ends_with(" (9 points)")) << line;
    const auto port = std::stoi(line.substr(line.rfind(':') + 1));

    vantrel::Backend backend{nullptr};
    ok(call(backend, "connect", {{"deviceId", "d"}, {"config", {{"host", "127.0.0.1"}, {"port", port}}}}));
    // rtemp, rpress, rlvl, feed and ph: the points with noise.
    const auto moving = Json::parse(R"([{"address":"DB1.DBD0","data_type":"Real"},{"address":"DB1.DBD4","data_type":"Real"},
        {"address":"DB1.DBD8","data_type":"Real"},{"address":"DB1.DBD12","data_type":"Real"},
        {"address":"DB1.DBD16","data_type":"Real"}])");
    auto read = [&] { return ok(call(backend, "read_tags", {{"deviceId", "d"}, {"tags", moving}})); };
    const auto one_second = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1100)); };
    const auto changed = changed_count;
    one_second();
    const auto first = read();
    one_second();
    // Four of the five are enough, which leaves room for one point whose value happens to repeat.
    EXPECT_GE(changed(first, read()), 4);

    ok(call(backend, "write_tag", {{"deviceId", "d"}, {"address", "DB1.DBD4"}, {"dataType", "Real"}, {"value", 9.5}}));
    one_second();
    // Index 1 is DB1.DBD4, the second entry in moving. A Real holds 9.5 exactly, so comparing for
    // equality works, and the second of waiting gives the generator time to overwrite the value if
    // it were going to.
    EXPECT_EQ(read()[1], 9.5);

    ok(call(backend, "cpu_control", {{"deviceId", "d"}, {"command", "stop"}}));
    // Taken after the stop command has returned, so a change made just before the stop cannot
    // count as movement.
    const auto stopped = read();
    one_second();
    EXPECT_EQ(read(), stopped);
    ok(call(backend, "disconnect", {{"deviceId", "d"}}));

    // end waits for the exit, so the read loop below finds the pipe closed and finishes once it
    // has taken what is left.
    const int status = child.end(SIGTERM);
    std::string rest;
    while (::read(out[0], &c, 1) == 1) rest += c;
    ::close(out[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(rest, "Simulator stopped\n");
}

// Returns the bytes unchanged. A file that cannot be opened gives an empty string, just as an
// empty file does.
std::string fixture(const char* name) {
    std::FILE* f = std::fopen((std::string(LAYOUT_FIXTURES "/") + name).c_str(), "rb");
    std::string text;
    if (!f) return text;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    std::fclose(f);
    return text;
}

// A simulator serving the project's DBs, as the page's sim_start with a layout starts it.
class CliLayout : public ::testing::Test {
protected:
    void SetUp() override {
        // plant.db names its block without a number, so the db map supplies one: Motor is served
        // as DB5. The points list is empty, which leaves the layout as the only source of data.
        const Json layout = {{"files", Json::array({{{"name", "plant.db"}, {"text", fixture("plant.db")}}})},
                             {"db", {{"Motor", 5}}}};
        auto started = ok(call(backend, "sim_start", {{"points", Json::array()}, {"port", 0}, {"layout", layout}}));
        port = std::to_string(started["port"].get<int>());
    }
    vantrel::Backend backend{nullptr};
    std::string port;
    // The CLI reads this path itself, while SetUp passes the text of the same file to the
    // simulator, so both sides work from one layout.
    const std::string plant = LAYOUT_FIXTURES "/plant.db";
    const std::string line = LAYOUT_FIXTURES "/line.awl";
};

// The offsets an S7-300, and an S7-1500 with standard access, give these members,
// read off the layout rules by hand: BOOLs pack, Byte takes the next byte, the
// rest and every struct and array start on an even byte, structs fill whole words.
TEST(CliLayoutRows, JsonGivesTheDocumentedOffsets) {
    auto r = run_cli({"layout", "--json", "--db", "Motor=5", LAYOUT_FIXTURES "/plant.db"});
    ASSERT_EQ(r.code, 0) << r.err;
    // Traced by size: data fills bytes 0 to 7, the three BOOLs share byte 8, mode takes 9 and
    // count 10 to 13. The 12-byte DTL starts at 14 and String[10], with its two length bytes, at
    // 26. Each recipe element is 2 + 10 = 12 bytes, hence 38, 50 and 62, and level runs from 74 to
    // 81. A null start means that no start value is given.
    const struct { const char* name; const char* address; const char* type; const char* comment; const char* start; } rows[] = {
        {"\"Motor\".data.speed", "DB5.DBD0", "Real", "Speed [rpm]", "1450.5"},
        {"\"Motor\".data.running", "DB5.DBX4.0", "Bool", "", "TRUE"},
        {"\"Motor\".data.fault", "DB5.DBX4.1", "Bool", "", nullptr},
        {"\"Motor\".data.current", "DB5.DBW6", "Int", "Motor current [A]", "-3"},
        {"\"Motor\".enable", "DB5.DBX8.0", "Bool", "Release", "TRUE"},
        {"\"Motor\".b1", "DB5.DBX8.1", "Bool", "", nullptr},
        {"\"Motor\".b2", "DB5.DBX8.2", "Bool", "", "TRUE"},
        {"\"Motor\".mode", "DB5.DBB9", "Byte", "", "16#2A"},
        {"\"Motor\".count", "DB5.DBD10", "DInt", "", "100000"},
        {"\"Motor\".stamp", "DB5.DBB14", "DTL", "", "DTL#2024-05-06-07:08:09"},
        {"\"Motor\".label", "DB5.DBB26", "String[10]", "", "'Motor 1'"},
        {"\"Motor\".recipe[1].temp", "DB5.DBW38", "Int", "Temperature [degC]", nullptr},
        {"\"Motor\".recipe[1].name", "DB5.DBB40", "String[8]", "", "'mix'"},
        {"\"Motor\".recipe[2].temp", "DB5.DBW50", "Int", "Temperature [degC]", nullptr},
        {"\"Motor\".recipe[2].name", "DB5.DBB52", "String[8]", "", "'mix'"},
        {"\"Motor\".recipe[3].temp", "DB5.DBW62", "Int", "Temperature [degC]", "20"},
        {"\"Motor\".recipe[3].name", "DB5.DBB64", "String[8]", "", "'mix'"},
        {"\"Motor\".level", "DB5.DBB74", "LReal", "Tank level [m]", "2.25"},
    };
    const auto json = Json::parse(r.out);
    // Has to stop the test on a mismatch, because the loop indexes json by row and a const array
    // must not be read past its end.
    ASSERT_EQ(json.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(json[i]["name"], rows[i].name);
        EXPECT_EQ(json[i]["address"], rows[i].address);
        EXPECT_EQ(json[i]["type"], rows[i].type);
        EXPECT_EQ(json[i]["comment"], rows[i].comment);
        // A Json must not be built from a null char pointer, so a row without a start value is
        // compared with JSON null instead.
        EXPECT_EQ(json[i]["start"], rows[i].start ? Json(rows[i].start) : Json(nullptr));
    }

    // The classic form: a DB by number, its symbol-less name, values from the BEGIN section.
    auto classic = run_cli({"layout", "--csv", LAYOUT_FIXTURES "/line.awl"});
    ASSERT_EQ(classic.code, 0) << classic.err;
    // flags counts from 0, so flags[9] is bit 9 of the block: 9 = 1 * 8 + 1, byte 1, bit 1. The
    // Real after it starts on the next even byte, 2.
    EXPECT_NE(classic.out.find("DB6.flags[9],DB6.DBX1.1,Bool,,TRUE\n"), std::string::npos) << classic.out;
    EXPECT_NE(classic.out.find("DB6.setpoint,DB6.DBD2,Real,Setpoint [bar],2.500000e+001\n"), std::string::npos);
    EXPECT_NE(classic.out.find("DB6.word1,DB6.DBW6,Word,,W#16#1234\n"), std::string::npos);
}

TEST(CliLayoutRows, ABadFileIsALineNumberedUsageErrorAndPrintsNothing) {
    char path[] = "/tmp/vantrel-layout-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    const std::string text = "DATA_BLOCK \"A\"\nSTRUCT\n x : Int\nEND_STRUCT;\nBEGIN\nEND_DATA_BLOCK\n";
    ASSERT_EQ(::write(fd, text.data(), text.size()), ssize_t(text.size()));
    ::close(fd);
    auto r = run_cli({"layout", "--json", path});
    ::unlink(path);
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_EQ(r.err, std::string(path) + ": line 4: expected ';', found END_STRUCT\n");

    // Without --db the named block has no number to be served under, so `sim` refuses before
    // listening and run_cli can return.
    auto no_number = run_cli({"sim", "--port", "0", "--layout", LAYOUT_FIXTURES "/plant.db"});
    EXPECT_EQ(no_number.code, 2);
    EXPECT_EQ(no_number.err, "DB \"Motor\" has no number: give it one with --db \"Motor\"=N\n");
}

// Files far larger than a project's: the parser stops at the first fault having read no
// further, quotes what it found briefly, and refuses a file past the size limit unread.
TEST(CliLayoutRows, AHugeFileEndsAtItsFirstFaultWithoutTheMemoryOfItsSize) {
    namespace fs = std::filesystem;
    // The process id keeps test processes that run side by side out of each other's files.
    const auto dir = fs::temp_directory_path() / ("vantrel-huge-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // Each file is its head, a run of one byte and its tail; written in pieces, since the
    // memory the test holds counts in its children's figures.
    const struct {
        const char* name;
        std::string head;
        char fill;
        // 65 << 20 is 68157440 bytes, one MiB over the 64 MiB limit, so spaces.db is refused for
        // its size. The others, at 30 and 40 million bytes, stay below it and reach the parser.
        std::size_t count;
        std::string tail;
        const char* error;  // after "PATH: "
    } cases[] = {
        {"semicolons.db", "", ';', 40'000'000, "", "line 1: expected TYPE, DATA_BLOCK or FUNCTION_BLOCK, found ';'\n"},
        {"literal.db", "DATA_BLOCK \"A\"\nSTRUCT\n x : Int := ", '9', 30'000'000, ";\nEND_STRUCT;\nBEGIN\nEND_DATA_BLOCK\n",
         "line 3: x: '999999999999999999999999999999999999999999999999999999999999\u2026' is no value of Int\n"},
        {"name.db", "DATA_BLOCK \"A\"\nSTRUCT\n x : Int;\nEND_STRUCT;\nBEGIN\n", 'y', 30'000'000, " ;\nEND_DATA_BLOCK\n",
         "line 6: expected ':=' after yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy\u2026, found ';'\n"},
        {"spaces.db", "", ' ', 65u << 20, "", "the file is larger than 64 MiB, more than a project file holds\n"},
    };
    for (const auto& c : cases) {
        const auto path = (dir / c.name).string();
        {
            // The braces around the stream close it, and so flush it, before the CLI opens the
            // file.
            std::ofstream out(path, std::ios::binary);
            out << c.head;
            // One MiB is reused for the whole run: 40000000 bytes take 38 full pieces and a last
            // one of 154112.
            const std::string piece(1u << 20, c.fill);
            for (std::size_t left = c.count; left > 0; left -= std::min(left, piece.size()))
                out.write(piece.data(), std::streamsize(std::min(left, piece.size())));
            out << c.tail;
        }
        const auto r = run_cli({"layout", "--db", "A=1", path});
        std::printf("[ figures ] layout of %zu MB (%s) took %ld MB at most\n", (c.count >> 20), c.name, r.max_rss_kb >> 10);
        EXPECT_EQ(r.code, 2) << c.name;
        EXPECT_EQ(r.err, path + ": " + c.error) << c.name;
        // The figure is in kilobytes on Linux, so the bound is a little under 1 GiB.
        EXPECT_LT(r.max_rss_kb, 1'000'000) << c.name;
        // Removed after its own run, so that only one of the large files is on disk at a time.
        fs::remove(path);
    }
    fs::remove_all(dir);
}

// The first line of a command that runs until it is ended, as `sim` does; it is ended then.
std::string first_line_of(std::vector<std::string> args) {
    // Only stdout is captured. If the child exits before it ends a line, the read reports the end
    // of the pipe and whatever came so far is returned, possibly nothing.
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    args.insert(args.begin(), VANTREL_CLI);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const bool spawned = ::posix_spawn(&pid, VANTREL_CLI, &fa, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    std::string line;
    char c;
    while (spawned && ::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    // pid means something only after a successful spawn. The wait reaps the killed child, so none
    // is left as a zombie.
    if (spawned) ::kill(pid, SIGKILL), ::waitpid(pid, nullptr, 0);
    return line;
}

TEST(CliLayoutRows, SimCountsThePointsOfTheServedBlocks) {
    // DB5 has 18 elementary members, DB10 12 (each of the ten flags is one).
    const auto line = first_line_of({"sim", "--bind", "127.0.0.1", "--port", "0", "--layout", LAYOUT_FIXTURES "/plant.db",
                                     "--db", "Motor=5", "--layout", LAYOUT_FIXTURES "/line.awl", "--db", "DB6=10"});
    EXPECT_TRUE(line.starts_with("Simulator listening on 127.0.0.1:")) << line;
    // The 18 are the members listed in JsonGivesTheDocumentedOffsets; the 12 are ten flags,
    // setpoint and word1, so 18 + 12 = 30.
    EXPECT_TRUE(line.ends_with(" (30 points)")) << line;
}

TEST_F(CliLayout, NamesReadTheServedStartValuesAndUnknownNamesGetSuggestions) {
    auto read = run_cli({"read", "--host", "127.0.0.1", "--port", port, "--layout", plant, "--db", "\"Motor\"=5",
                         "\"Motor\".data.speed", "Motor.recipe[3].temp", "\"Motor\".label", "\"Motor\".b2", "DB5.DBW6"});
    EXPECT_EQ(read.code, 0) << read.err;
    // Names are echoed as typed, with or without quotes around the block. DB5.DBW6 is the Int
    // current with start value -3, but a bare address carries no sign, so it prints as 65536 - 3 =
    // 65533.
    EXPECT_EQ(read.out, "\"Motor\".data.speed 1450.5\nMotor.recipe[3].temp 20\n\"Motor\".label \"Motor 1\"\n\"Motor\".b2 true\nDB5.DBW6 65533\n");

    auto unknown = run_cli({"read", "--host", "127.0.0.1", "--port", port, "--layout", plant, "--db", "Motor=5",
                            "\"Motor\".data.sped"});
    EXPECT_EQ(unknown.code, 2);
    EXPECT_TRUE(unknown.out.empty());
    EXPECT_EQ(unknown.err, "unknown name \"Motor\".data.sped; did you mean \"Motor\".data.speed?\n");

    auto write = run_cli({"write", "--host", "127.0.0.1", "--port", port, "--layout", plant, "--db", "Motor=5",
                          "\"Motor\".recipe[2].temp=-7"});
    EXPECT_EQ(write.code, 0) << write.err;
    // A second process reads the value back, so it comes from the simulator and not from anything
    // the writer kept. By name the type is known to be Int, so -7 prints signed.
    auto again = run_cli({"read", "--host", "127.0.0.1", "--port", port, "--layout", plant, "--db", "Motor=5",
                          "\"Motor\".recipe[2].temp"});
    EXPECT_EQ(again.out, "\"Motor\".recipe[2].temp -7\n");
}

// The upload goes beside the file and over it: a write that fails (here: the file size
// limit, as a full disk fails it) exits 1 and leaves the old file whole.
TEST_F(CliLayout, AnUploadThatCannotBeWrittenKeepsTheOldFile) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("vantrel-upload-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const auto file = dir / "db5.bin";
    // Opens the file anew on each call, so it shows what is on disk at that moment; a missing file
    // gives an empty string.
    const auto contents = [&] {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    { std::ofstream(file, std::ios::binary) << "the old block"; }
    // Its output goes to a pipe, which the limit does not cover.
    const std::string upload = "trap '' XFSZ; ulimit -f 0; exec " + std::string(VANTREL_CLI) + " blocks --host 127.0.0.1 --port " +
                               port + " --upload DB 5 " + file.string() + " 2>&1";
    // `ulimit -f 0` forbids writing any byte to a regular file. The signal for that would kill the
    // process, but an ignored signal stays ignored across exec, so the write fails with an error
    // instead. exec also replaces the shell, which makes the status from pclose the CLI's own.
    std::FILE* pipe = ::popen(upload.c_str(), "r");
    ASSERT_TRUE(pipe);
    std::string said;
    char buf[512];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) said.append(buf, n);
    const int status = ::pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << ": " << said;
    EXPECT_EQ(contents(), "the old block");
    EXPECT_TRUE(said.starts_with("Failed to write '" + file.string() + "': ")) << said;
    EXPECT_EQ(said.find("bytes"), std::string::npos) << "nothing claims the upload was written: " << said;
    // Counts the directory's entries: the old db5.bin must be the only one.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "no temporary file is left";

    auto ok = run_cli({"blocks", "--host", "127.0.0.1", "--port", port, "--upload", "DB", "5", file.string()});
    EXPECT_EQ(ok.code, 0) << ok.err;
    const auto j = Json::parse(ok.out, nullptr, false);
    // Without the limit the same upload succeeds, and the size it reports must match the file that
    // replaced the old one.
    EXPECT_EQ(j["bytes"], contents().size()) << ok.out;
    fs::remove_all(dir);
}

TEST_F(CliLayout, CheckComparesEachDbLengthWithThePlcs) {
    auto same = run_cli({"layout", "--check", "--host", "127.0.0.1", "--port", port, "--db", "Motor=5", plant});
    EXPECT_EQ(same.code, 0) << same.out << same.err;
    // 82 is the end of the last member: level starts at 74 and takes 8 bytes.
    EXPECT_EQ(same.out, "DB5 is 82 bytes, as in the file\n");
    // DB6=5 renumbers the block in line.awl, so its layout is compared with the Motor block served
    // as DB5. Its length is 2 bytes of flags, 4 of setpoint and 2 of word1, 8 in all.
    auto other = run_cli({"layout", "--check", "--host", "127.0.0.1", "--port", port, "--db", "DB6=5", line});
    EXPECT_EQ(other.code, 1);
    EXPECT_EQ(other.out, "DB5 is 82 bytes in the PLC, 8 in the file\n");
}

}  // namespace
}  // namespace backend_test
