// `vantrel-cli record`, `export` and `watch --alarm` against the real motor
// simulator in its own process: rows per poll, a killed simulator's gap, a
// killed recorder's file, an edge trigger's window and an alarm's hysteresis.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <ctime>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli_runner.hpp"
#include "ostra/record/recording_writer.hpp"
#include "mosquitto_broker.hpp"
#include "mqtt_subscriber.hpp"

// Drives the command-line program as child processes and judges it by exit code, printed text and
// what `export` reads back from the recording file. The live tests first start a simulator, take
// its port from the address it prints, and hand that port to later commands through `connect`.
// Commands that must overlap with something else run in `Background`; the rest go through
// `run_cli`, which gives back code and output together. A background command's output is complete
// only once `end` or `wait` has returned, so the tests stop the process before judging its text or
// file. A second fixture writes a recording directly, and a table of bad arguments closes the set.
extern char** environ;

namespace backend_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// vantrel-cli running in the background, its output in files; killed at the end if still running.
class Background {
public:
    Background(std::vector<std::string> args, const fs::path& dir, const std::string& name)
        : out_(dir / (name + ".out")), err_(dir / (name + ".err")) {
        // The file actions make the child open its own stdout and stderr, so the output goes
        // straight to disk. Nobody has to drain a pipe, and a chatty child cannot block on a full
        // one.
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&fa, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The program path becomes argv[0]. It has to go in before the pointers are collected
        // below, because inserting can move the strings and leave earlier pointers dangling.
        args.insert(args.begin(), VANTREL_CLI);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        // posix_spawn finds the end of the argument list by this null pointer.
        argv.push_back(nullptr);
        // On a failed spawn pid_ stays -1, so `end` and `wait` send nothing and report -1.
        if (::posix_spawn(&pid_, VANTREL_CLI, &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    // A failed ASSERT returns from the test at once; this destructor then stops and reaps the
    // child. After an earlier `end` or `wait` it does nothing.
    ~Background() { end(SIGKILL); }
    // Sends the signal and waits; the exit code, or -1 for a killed process.
    int end(int sig) {
        // The guard also keeps a pid of -1 away from kill(), where -1 means every process the user
        // may signal.
        if (pid_ <= 0) return code_;
        ::kill(pid_, sig);
        // The signal only asks for the end. Waiting reaps the child and gives SIGINT or SIGTERM
        // handlers time to finish their output and files.
        return wait();
    }
    // Blocks until the child ends by itself, with no time limit, so it suits commands that have
    // their own `--duration`. Later calls return the stored code.
    int wait() {
        if (pid_ <= 0) return code_;
        int status = 0;
        ::waitpid(pid_, &status, 0);
        // Once reaped, the pid may be given to another process, so it is forgotten before anything
        // can signal it again.
        pid_ = -1;
        // WEXITSTATUS is meaningful only after a normal exit. A process that handles SIGINT and
        // exits gives 0 here, while one ended by SIGKILL gives -1.
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return code_;
    }
    std::string out() const { return slurp(out_); }
    std::string err() const { return slurp(err_); }
    // Reads whatever has been written so far, so it can be polled while the child runs. A file
    // that cannot be opened gives an empty string.
    static std::string slurp(const fs::path& p) {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    fs::path out_, err_;
    pid_t pid_ = -1;
    int code_ = -1;
};

// Gives each test its own directory and its own simulator on a free port, so neither recordings
// nor written PLC values carry over from one test to the next.
class CliRecord : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/vantrel-record-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
        start_sim("0");
        // `start_sim` reports a failed start without stopping the test. This fatal check does stop
        // it, since without a port no command could connect.
        ASSERT_FALSE(port.empty());
    }
    void TearDown() override {
        // The simulator is killed and reaped first, because its output files lie in the directory
        // removed next.
        sim.reset();
        fs::remove_all(dir);
    }
    // The motor template on loopback; port "0" takes a free one, which is kept for restarts.
    void start_sim(const std::string& on_port, const std::vector<std::string>& more = {}) {
        std::vector<std::string> args{"sim", "--template", "motor", "--bind", "127.0.0.1", "--port", on_port};
        args.insert(args.end(), more.begin(), more.end());
        // The new process is spawned before the old `Background` is destroyed. For a restart the
        // old simulator must already be ended, or both would use the same output files and, with a
        // fixed port, compete for it.
        sim = std::make_unique<Background>(args, dir, "sim");
        // 100 tries 50 ms apart give the simulator about 5 s to print its address.
        for (int i = 0; i < 100; ++i) {
            const auto line = sim->out();
            const auto colon = line.find("127.0.0.1:");
            // The space after the port proves that the number is complete; without it a
            // half-written line could yield a shortened port.
            if (colon != std::string::npos && line.find(' ', colon) != std::string::npos) {
                port = line.substr(colon + 10, line.find(' ', colon) - colon - 10);
                return;
            }
            std::this_thread::sleep_for(50ms);
        }
        ADD_FAILURE() << "the simulator did not start: " << sim->err();
    }
    std::vector<std::string> connect(std::vector<std::string> args) {
        args.insert(args.begin() + 1, {"--host", "127.0.0.1", "--port", port});
        return args;
    }
    // CSV rows without the header, each split into cells.
    static std::vector<std::vector<std::string>> rows_of(const std::string& csv) {
        std::vector<std::vector<std::string>> rows;
        std::istringstream in(csv);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::vector<std::string> cells;
            std::istringstream l(line);
            for (std::string c; std::getline(l, c, ',');) cells.push_back(c);
            // getline yields no cell after a final comma, so "t,1," would give two cells. Adding
            // the empty one keeps the column count equal to the header's.
            if (!line.empty() && line.back() == ',') cells.push_back("");
            rows.push_back(cells);
        }
        return rows;
    }
    // Milliseconds since the epoch of the CSV's UTC time.
    static std::int64_t ms_of(const std::string& iso) {
        std::tm tm{};
        std::istringstream in(iso);
        in >> std::get_time(&tm, "%Y-%m-%dT%H:%M:%S");
        // In "1970-01-01T00:00:01.250" the date and time fill indexes 0 to 18 and the dot is at
        // 19, so the milliseconds start at 20. The result is 1 * 1000 + 250 = 1250.
        const auto ms = std::stoi(iso.substr(20, 3));
        // timegm reads the fields as UTC; mktime would shift them by the machine's time zone.
        return std::int64_t(::timegm(&tm)) * 1000 + ms;
    }
    // Shared by the two trigger tests. It must return void because it uses ASSERT macros, and a
    // fatal failure in it leaves only the helper, not the calling test.
    void expect_a_second_either_side(Background& rec, const std::string& file, const std::string& bit);
    fs::path dir;
    std::string port;
    std::unique_ptr<Background> sim;
};

TEST_F(CliRecord, FiveSecondsAtATenthGiveOneRowPerPollWithTheMotorsValues) {
    const auto file = (dir / "motor.sqlite").string();
    auto rec = run_cli(connect({"record", "--interval-ms", "100", "--duration", "5", "--out", file, "DB1.DBD0:Real",
                                "DB1.DBD4:Real", "DB1.DBX20.0", "DB1.DBW22"}));
    ASSERT_EQ(rec.code, 0) << rec.err;
    EXPECT_NE(rec.out.find("samples of 4 tags"), std::string::npos) << rec.out;
    EXPECT_NE(rec.out.find("; 0 gaps"), std::string::npos) << rec.out;

    auto csv = run_cli({"export", file, "--csv"});
    ASSERT_EQ(csv.code, 0) << csv.err;
    EXPECT_TRUE(csv.out.starts_with("time,DB1.DBD0,DB1.DBD4,DB1.DBX20.0,DB1.DBW22\n")) << csv.out.substr(0, 200);
    const auto rows = rows_of(csv.out);
    // 5 s at 100 ms is 50 polls; one more or less is allowed for where the first and last poll
    // fall.
    EXPECT_GE(rows.size(), 49u);
    EXPECT_LE(rows.size(), 51u);
    for (const auto& r : rows) {
        // Fatal, because the lines below index the cells and a short row would be read out of
        // bounds.
        ASSERT_EQ(r.size(), 5u) << csv.out;
        const double speed = std::stod(r[1]), current = std::stod(r[2]);
        EXPECT_TRUE(speed >= 1400 && speed <= 1500) << r[1];
        EXPECT_TRUE(current >= 8 && current <= 18) << r[2];
        EXPECT_EQ(r[3], "1") << "running";
        EXPECT_EQ(r[4], "15234") << "runtime";
    }

    // The JSON holds the same samples and no link events.
    auto js = run_cli({"export", file, "--json"});
    ASSERT_EQ(js.code, 0) << js.err;
    const auto j = json::parse(js.out);
    // The JSON has one entry per tag and poll where the CSV has one row per poll, so 50 rows match
    // 200 samples.
    EXPECT_EQ(j["samples"].size(), rows.size() * 4);
    EXPECT_TRUE(j["links"].empty());
    EXPECT_EQ(j["tags"][0]["type"], "Real");

    // A time range keeps the rows inside it.
    const auto from = rows[10][0], to = rows[19][0];
    // The limits are passed without the time's last character. Both ends are inclusive, so rows 10
    // to 19 make 10.
    auto part = run_cli({"export", file, "--from", from.substr(0, from.size() - 1), "--to", to.substr(0, to.size() - 1)});
    ASSERT_EQ(part.code, 0) << part.err;
    EXPECT_EQ(rows_of(part.out).size(), 10u) << part.out;
}

TEST_F(CliRecord, AKilledSimulatorLeavesAMarkedGapAndNoCopiedValues) {
    const auto file = (dir / "gap.sqlite").string();
    // Long enough for the reconnect attempts (0.5, 1, 2, 4 s apart) to find the simulator back.
    Background rec(connect({"record", "--interval-ms", "100", "--duration", "13", "--out", file, "DB1.DBD0:Real"}), dir, "rec");
    std::this_thread::sleep_for(2s);
    sim->end(SIGKILL);
    // The loss comes at about 2 s, so the attempts fall near 2.5, 3.5, 5.5 and 9.5 s. The
    // simulator is back just after 5 s; if the third attempt comes too early, the fourth still
    // leaves over 3 s of recording.
    std::this_thread::sleep_for(3s);
    // The same port is needed because the running recorder keeps dialling the address it was
    // started with.
    start_sim(port);
    EXPECT_EQ(rec.wait(), 0) << rec.err();
    EXPECT_NE(rec.out().find("; 1 gap"), std::string::npos) << rec.out();

    auto js = run_cli({"export", file, "--json"});
    ASSERT_EQ(js.code, 0) << js.err;
    const auto j = json::parse(js.out);
    ASSERT_EQ(j["links"].size(), 2u) << j["links"].dump();
    EXPECT_EQ(j["links"][0]["state"], "lost");
    EXPECT_FALSE(j["links"][0]["reason"].get<std::string>().empty());
    EXPECT_EQ(j["links"][1]["state"], "back");
    const auto lost = j["links"][0]["t"].get<std::int64_t>(), back = j["links"][1]["t"].get<std::int64_t>();
    // The simulator is down for at least 3 s. The lower limit leaves room for the recorder to
    // notice the loss a little after the kill.
    EXPECT_GE(back - lost, 2500);
    for (const auto& s : j["samples"]) {
        const auto t = s["t"].get<std::int64_t>();
        EXPECT_FALSE(t > lost && t < back) << "a sample inside the gap at " << t;
    }

    // In the CSV the gap is a jump in time between two rows.
    auto csv = run_cli({"export", file});
    ASSERT_EQ(csv.code, 0) << csv.err;
    const auto rows = rows_of(csv.out);
    // About 20 rows come from before the kill and some 35 from after even a late reconnect, so
    // more than 40 shows that recording went on after the gap.
    ASSERT_GT(rows.size(), 40u);
    std::int64_t widest = 0;
    // Takes the largest step between neighbouring rows; without a gap it would stay near the 100
    // ms interval.
    for (std::size_t i = 1; i < rows.size(); ++i) widest = std::max(widest, ms_of(rows[i][0]) - ms_of(rows[i - 1][0]));
    EXPECT_GE(widest, 2500) << csv.out;
}

TEST_F(CliRecord, AKilledRecorderLeavesAFileExportReads) {
    const auto file = (dir / "killed.sqlite").string();
    Background rec(connect({"record", "--interval-ms", "100", "--out", file, "DB1.DBD0:Real", "DB1.DBX20.0"}), dir, "rec");
    std::this_thread::sleep_for(2500ms);
    // -1 confirms that the signal ended the recorder, so it had no chance to close its file.
    EXPECT_EQ(rec.end(SIGKILL), -1);
    auto csv = run_cli({"export", file, "--csv"});
    ASSERT_EQ(csv.code, 0) << csv.err;
    // 2.5 s holds at most about 25 polls. Asking for 10 allows for start-up and for samples not
    // yet on disk at the kill.
    EXPECT_GE(rows_of(csv.out).size(), 10u) << csv.out;
}

TEST_F(CliRecord, CtrlCEndsWithTheSummary) {
    const auto file = (dir / "int.sqlite").string();
    Background rec(connect({"record", "--json", "--out", file, "DB1.DBD0:Real"}), dir, "rec");
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(rec.end(SIGINT), 0) << rec.err();
    // json::parse throws on trailing text, so this also checks that stdout holds the summary and
    // nothing else.
    const auto summary = json::parse(rec.out());
    EXPECT_EQ(summary["ok"], true);
    EXPECT_GE(summary["samples"].get<int>(), 5);
    EXPECT_EQ(summary["gaps"], 0);
}

// A headless serve opens a version 2 workspace: both devices connect, record and publish under their
// names with no browser; SIGTERM closes the recordings whole and leaves "offline" on each $state.
TEST_F(CliRecord, ServeWithAWorkspaceRecordsAndPublishesWithNoBrowser) {
    if (!testing_support::MosquittoBroker::installed()) GTEST_SKIP() << "mosquitto is not installed (scripts/setup.sh installs it)";
    testing_support::MosquittoBroker broker;
    ASSERT_TRUE(broker.start());
    testing_support::MqttSubscriber sub(broker.port(), "plant/#");
    // The subscription must stand before `serve` starts, or its first messages could be missed.
    ASSERT_TRUE(sub.wait_subscribed());
    json devices = json::array();
    // The labels hold characters that matter in a topic: a space in one, and in the other a slash,
    // which would otherwise add a topic level.
    for (const auto& [id, label] : {std::pair{"a1", "Press 1"}, std::pair{"b2", "press/2"}})
        devices.push_back({{"id", id}, {"label", label}, {"host", "127.0.0.1"}, {"port", std::stoi(port)}, {"rack", 0}, {"slot", 1},
                           {"tags", json::parse(R"([{"id":"t1","name":"speed","address":"DB1.DBD0","data_type":"Real"},
                                                   {"id":"t2","name":"runtime","address":"DB1.DBW22","data_type":"Word"}])")},
                           {"connect", true},
                           {"record", {{"tags", {"speed", "runtime"}}, {"interval_ms", 200}}},
                           {"publish", {{"broker", broker.url()}, {"topic", "plant"}, {"tags", {"speed"}}, {"interval_ms", 200}}}});
    const auto ws = dir / "plant.json";
    // The temporary stream is closed at the end of this statement, so the workspace is fully on
    // disk before `serve` opens it.
    std::ofstream(ws) << json{{"format", "vantrel-workspace"}, {"version", 2}, {"devices", devices}}.dump(2);
    const auto data = dir / "data";
    Background serve({"serve", "--port", "0", "--workspace", ws.string(), "--data-dir", data.string()}, dir, "serve");
    // Waits until some message on exactly this topic contains the text, or the limit runs out.
    // Matching a part of the payload leaves the rest of its format open.
    const auto has = [&](const std::string& topic, const std::string& needle, std::chrono::milliseconds limit) {
        return sub.wait_for(
            [&](const auto& ms) {
                return std::any_of(ms.begin(), ms.end(), [&](const auto& m) {
                    return m.topic == topic && m.payload.find(needle) != std::string::npos;
                });
            },
            limit);
    };
    // The topics carry the devices' names (the labels made topic-safe), never their ids.
    EXPECT_TRUE(has("plant/Press-1/speed", "\"good\"", 10s)) << serve.err();
    EXPECT_TRUE(has("plant/press-2/speed", "\"good\"", 10s)) << serve.err();
    EXPECT_TRUE(has("plant/Press-1/$state", "online", 1s));
    // One more second at 200 ms adds about 5 polls of two tags, well over the 4 samples asked of
    // each file below.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(serve.end(SIGTERM), 0) << serve.err();

    // `has` only shows that a state was seen at some time. Keeping the last match shows that
    // nothing, such as a late "online", came after it.
    const auto last_state = [&](const std::string& device) {
        std::string last;
        for (const auto& m : sub.messages())
            if (m.topic == "plant/" + device + "/$state") last = m.payload;
        return last;
    };
    EXPECT_TRUE(has("plant/Press-1/$state", "offline", 2s));
    EXPECT_EQ(last_state("Press-1"), "offline");
    EXPECT_EQ(last_state("press-2"), "offline");

    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(data / "recordings")) files.push_back(e.path());
    // Counting every entry in the folder is what catches a leftover side file.
    ASSERT_EQ(files.size(), 2u) << "one recording each, and no -wal beside them";
    // directory_iterator has no fixed order. Uppercase sorts before lowercase, so "Press-1-" comes
    // first and the indexes below hold.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files[0].filename().string().rfind("Press-1-", 0), 0u) << files[0];
    EXPECT_EQ(files[1].filename().string().rfind("press-2-", 0), 0u) << files[1];
    for (const auto& f : files) {
        EXPECT_EQ(f.extension(), ".sqlite") << f;
        auto exported = run_cli({"export", f.string(), "--json"});
        ASSERT_EQ(exported.code, 0) << exported.err;
        EXPECT_GE(json::parse(exported.out)["samples"].size(), 4u) << f;
    }
}

// The Bool at DB1.DBX20.2 goes from false to true once, 3 s in; one second either side is kept.
TEST_F(CliRecord, AnEdgeTriggerKeepsTheSecondsAroundTheEdge) {
    const auto file = (dir / "edge.sqlite").string();
    // The bit is forced to false before recording begins, so the later write of true is a real
    // rising edge.
    ASSERT_EQ(run_cli(connect({"write", "DB1.DBX20.2=false"})).code, 0);
    Background rec(connect({"record", "--interval-ms", "100", "--trigger", "DB1.DBX20.2:rising", "--pre-s", "1",
                            "--post-s", "1", "--out", file, "DB1.DBD0:Real"}),
                   dir, "rec");
    std::this_thread::sleep_for(3s);
    ASSERT_EQ(run_cli(connect({"write", "DB1.DBX20.2=true"})).code, 0);
    // The second after the edge must pass before the recorder is stopped; the other second is
    // slack.
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(rec.end(SIGINT), 0) << rec.err();
    expect_a_second_either_side(rec, file, "DB1.DBX20.2");
}

// The motor's pulse (DB1.DBX20.3) rises by itself 7 s into every 10 s; with the generator's clock
// started at 4.5 s that is 2.5 s in. Nothing is written: the window follows the simulator's own edge.
TEST_F(CliRecord, AnEdgeTriggerFollowsTheSimulatorsOwnPulse) {
    // Ends the simulator from `SetUp` first, so that the new one has the output files to itself.
    sim.reset();
    start_sim("0", {"--clock-start", "4.5"});
    ASSERT_FALSE(port.empty());
    const auto file = (dir / "pulse.sqlite").string();
    Background rec(connect({"record", "--interval-ms", "100", "--trigger", "DB1.DBX20.3:rising", "--pre-s", "1",
                            "--post-s", "1", "--out", file, "DB1.DBD0:Real"}),
                   dir, "rec");
    // The edge, a second after it, and room for a slow start; the pulse stays on for 3 s.
    std::this_thread::sleep_for(4500ms);
    EXPECT_EQ(rec.end(SIGINT), 0) << rec.err();
    expect_a_second_either_side(rec, file, "DB1.DBX20.3");
}

// One trigger, and the export holds about a second of polls before the bit's rise and a second after it.
void CliRecord::expect_a_second_either_side(Background& rec, const std::string& file, const std::string& bit) {
    EXPECT_NE(rec.out().find(", 1 trigger"), std::string::npos) << rec.out();

    auto csv = run_cli({"export", file});
    ASSERT_EQ(csv.code, 0) << csv.err;
    // The bit has its own column although the command lists only DB1.DBD0; naming it as the
    // trigger is enough to record it.
    EXPECT_TRUE(csv.out.starts_with("time,DB1.DBD0," + bit + "\n")) << csv.out;
    const auto rows = rows_of(csv.out);
    // One second before and one after at 100 ms is about 10 + 1 + 10 = 21 rows; the limits allow
    // for a few polls more or less.
    ASSERT_GE(rows.size(), 18u) << csv.out;
    EXPECT_LE(rows.size(), 23u) << csv.out;
    const auto span = ms_of(rows.back()[0]) - ms_of(rows.front()[0]);
    EXPECT_GE(span, 1800) << csv.out;
    EXPECT_LE(span, 2200) << csv.out;
    // Counts the leading rows where the bit is still 0, which is also the index of the first row
    // with 1. If the bit never rose, edge would equal the row count, at least 18, and fail the
    // upper limit of 11.
    std::size_t edge = 0;
    while (edge < rows.size() && rows[edge][2] == "0") ++edge;
    EXPECT_GE(edge, 8u) << "about a second before the edge\n" << csv.out;
    EXPECT_LE(edge, 11u) << csv.out;
    for (std::size_t i = edge; i < rows.size(); ++i) EXPECT_EQ(rows[i][2], "1") << csv.out;
}

// Speed is held by writes: above the limit, inside the hysteresis band, then below it.
TEST_F(CliRecord, WatchAlarmRaisesAndClearsWithItsHysteresis) {
    ASSERT_EQ(run_cli(connect({"write", "DB1.DBD0:Real=1450"})).code, 0);
    // Ended by Ctrl+C after the last write, not by a poll count: on a loaded machine the writes
    // (each a new process) can outlast any fixed number of polls.
    Background watch(connect({"watch", "--json", "--interval-ms", "100", "--alarm", "DB1.DBD0:Real > 1500 hyst=5"}),
                     dir, "watch");
    // With limit 1500 and hyst=5 the alarm clears only below 1495. So 1510 raises it, 1497 changes
    // nothing and 1490 clears it, which makes exactly two events.
    const char* steps[] = {"DB1.DBD0:Real=1510", "DB1.DBD0:Real=1497", "DB1.DBD0:Real=1490"};
    for (const char* step : steps) {
        // A second between writes spans about ten polls, so the watcher sees each value before the
        // next replaces it.
        std::this_thread::sleep_for(1s);
        ASSERT_EQ(run_cli(connect({"write", step})).code, 0);
    }
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(watch.end(SIGINT), 0) << watch.err();
    std::vector<json> alarms;
    std::istringstream lines(watch.out());
    for (std::string line; std::getline(lines, line);)
        if (auto j = json::parse(line); j.contains("alarm")) alarms.push_back(j);
    ASSERT_EQ(alarms.size(), 2u) << watch.out();
    EXPECT_EQ(alarms[0]["state"], "raised");
    EXPECT_EQ(alarms[0]["value"], 1510);
    EXPECT_EQ(alarms[0]["limit"], 1500);
    EXPECT_EQ(alarms[0]["kind"], "high");
    EXPECT_EQ(alarms[0]["alarm"], "DB1.DBD0:Real > 1500");
    EXPECT_EQ(alarms[1]["state"], "cleared");
    EXPECT_EQ(alarms[1]["value"], 1490) << "1497 is inside the hysteresis";
    // Two steps, each with a 1 s sleep, lie between the raising and the clearing write; 1500 ms
    // leaves room for poll timing.
    EXPECT_GE(alarms[1]["time"].get<std::int64_t>() - alarms[0]["time"].get<std::int64_t>(), 1500);
}

TEST_F(CliRecord, AlarmsGoIntoTheRecordingAgainstAnotherTag) {
    const auto file = (dir / "alarms.sqlite").string();
    // 60 against a limit of 70 starts without an alarm. Only the limit's tag is written later, so
    // the alarm must come from the limit falling to 50 while the watched value stays at 60.
    ASSERT_EQ(run_cli(connect({"write", "DB1.DBD8:Real=60", "DB1.DBD12:Real=70"})).code, 0);
    Background rec(connect({"record", "--out", file, "--alarm", "DB1.DBD8:Real > DB1.DBD12:Real", "DB1.DBD8:Real"}),
                   dir, "rec");
    std::this_thread::sleep_for(1s);
    ASSERT_EQ(run_cli(connect({"write", "DB1.DBD12:Real=50"})).code, 0);
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(rec.end(SIGINT), 0) << rec.err();
    EXPECT_NE(rec.out().find("ALARM raised: DB1.DBD8:Real > DB1.DBD12:Real (value 60, limit 50)"), std::string::npos)
        << rec.out();
    auto js = run_cli({"export", file, "--json"});
    ASSERT_EQ(js.code, 0) << js.err;
    const auto j = json::parse(js.out);
    ASSERT_EQ(j["alarms"].size(), 1u) << js.out;
    EXPECT_EQ(j["alarms"][0]["tag"], "DB1.DBD8");
    EXPECT_EQ(j["alarms"][0]["state"], "raised");
    EXPECT_EQ(j["alarms"][0]["limit"], 50);
    // The limit's tag is recorded beside the watched one.
    EXPECT_EQ(j["tags"].size(), 2u);
}

// A finished recording made here, without a PLC: one text sample whose bytes are not
// UTF-8 (a String's 16#FC as the PLC holds it), numbers, a link event.
class CliExportFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running side by side out of each other's folders;
        // remove_all clears what an earlier run with the same id may have left.
        dir = fs::temp_directory_path() / ("vantrel-export-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        file = (dir / "rec.sqlite").string();
        // The writer is local to `SetUp`, so it is gone, and the recording closed, before a test
        // body runs `export`.
        auto w = ostra::record::RecordingWriter::create(
            file, {1, "PLC-1", 1'700'000'000'000}, {{"label", "DB1.DBB0", "String", ""}, {"speed", "DB1.DBD2", "Real", "rpm"}});
        ASSERT_TRUE(w) << w.error().text;
        ostra::record::Batch b;
        // The second field is the tag's position in the list given to `create`: 0 is the String, 1
        // the Real. The first two samples share a time, so they land in one CSV row.
        b.samples = {{1'700'000'000'100, 0, std::string("G\xFCn")}, {1'700'000'000'100, 1, 12.5}, {1'700'000'000'200, 1, 13.0}};
        b.links = {{1'700'000'000'300, ostra::record::LinkChange::Lost, "the PLC closed the connection"}};
        ASSERT_TRUE(w->write(b));
    }
    void TearDown() override { fs::remove_all(dir); }
    // The exit code of export with its output going to path.
    int export_to(const std::string& format, const std::string& path) {
        // The shell's redirection connects the program's stdout directly to a device such as
        // /dev/full, so the program itself meets the write error.
        const std::string cmd = std::string(VANTREL_CLI) + " export " + file + " " + format + " > " + path + " 2>/dev/null";
        const int status = std::system(cmd.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    fs::path dir;
    std::string file;
};

TEST_F(CliExportFile, JsonEscapesTextThatIsNotUtf8) {
    auto js = run_cli({"export", file, "--json"});
    ASSERT_EQ(js.code, 0) << js.err;
    // With exceptions off, invalid JSON gives a discarded value instead of a throw, and the next
    // check can print the raw output.
    const auto j = json::parse(js.out, nullptr, false);
    ASSERT_TRUE(j.is_object()) << js.out;
    ASSERT_EQ(j["samples"].size(), 3u) << js.out;
    // The lone byte FC becomes U+FFFD, the replacement character, which is EF BF BD in UTF-8; the
    // letters around it stay.
    EXPECT_EQ(j["samples"][0]["value"], "G\xEF\xBF\xBDn");
    EXPECT_EQ(j["samples"][2]["value"], 13.0);
    EXPECT_EQ(j["links"][0]["state"], "lost");
    EXPECT_EQ(j["tags"][1]["unit"], "rpm");
}

TEST_F(CliExportFile, AFullDiskIsAFailure) {
    // /dev/full fails writes with "no space left". Output this short may sit in a buffer until the
    // final flush, so an error that appears only there has to count too.
    for (const char* format : {"--json", "--csv"}) EXPECT_EQ(export_to(format, "/dev/full"), 1) << format;
    // The counter-check: the same command with a working target gives 0, so the 1 above comes from
    // the failed write.
    EXPECT_EQ(export_to("--csv", "/dev/null"), 0);
}

TEST_F(CliExportFile, ReadingLeavesNothingBesideTheRecordingAndNeedsNoWritableFolder) {
    for (const char* format : {"--json", "--csv"}) {
        EXPECT_EQ(run_cli({"export", file, format}).code, 0) << format;
        // -wal and -shm are the side files SQLite keeps next to a database in write-ahead mode.
        EXPECT_FALSE(fs::exists(file + "-wal")) << format;
        EXPECT_FALSE(fs::exists(file + "-shm")) << format;
    }
    // A copy in a folder nobody may write to (the check is void when the tests run as root).
    const auto shelf = dir / "shelf";
    fs::create_directories(shelf);
    fs::copy_file(file, shelf / "rec.sqlite");
    fs::permissions(shelf, fs::perms::owner_read | fs::perms::owner_exec);
    auto copy = run_cli({"export", (shelf / "rec.sqlite").string(), "--csv"});
    // Write permission comes back before the result is checked, since `TearDown` could not delete
    // the copy from a read-only folder.
    fs::permissions(shelf, fs::perms::owner_all);
    EXPECT_EQ(copy.code, 0) << copy.err;
    // One header and two rows, for the times ending in 100 and 200; the link event adds no row.
    EXPECT_EQ(std::count(copy.out.begin(), copy.out.end(), '\n'), 3) << copy.out;
}

TEST(CliRecordArgs, BadArgumentsAreUsageErrors) {
    const struct { const char* name; std::vector<std::string> args; } cases[] = {
        {"record without --out", {"record", "--host", "127.0.0.1", "DB1.DBW0"}},
        {"record without tags", {"record", "--host", "127.0.0.1", "--out", "/tmp/x.sqlite"}},
        {"a trigger without an edge", {"record", "--host", "127.0.0.1", "--out", "/tmp/x", "--trigger", "DB1.DBX0.0", "DB1.DBW0"}},
        {"a trigger on a word", {"record", "--host", "127.0.0.1", "--out", "/tmp/x", "--trigger", "DB1.DBW0:rising", "DB1.DBW0"}},
        {"--pre-s without a trigger", {"record", "--host", "127.0.0.1", "--out", "/tmp/x", "--pre-s", "1", "DB1.DBW0"}},
        {"--deadband without --on-change", {"record", "--host", "127.0.0.1", "--out", "/tmp/x", "--deadband", "1", "DB1.DBW0"}},
        {"a bad alarm", {"watch", "--host", "127.0.0.1", "--alarm", "DB1.DBW0 = 5"}},
        {"an alarm on a bad address", {"watch", "--host", "127.0.0.1", "--alarm", "DB1.XYZ > 5"}},
        {"watch with nothing to watch", {"watch", "--host", "127.0.0.1"}},
        {"export a bad time", {"export", "/tmp/x.sqlite", "--from", "yesterday"}},
        {"export as two formats", {"export", "/tmp/x.sqlite", "--csv", "--json"}},
    };
    for (const auto& c : cases) {
        auto r = run_cli(c.args);
        // Exit code 2 stands for a command line that is refused, as opposed to 1 for a valid
        // command that fails, like the missing file below.
        EXPECT_EQ(r.code, 2) << c.name << ": " << r.err;
        // Nothing may reach stdout on a usage error, so a script that pipes the output does not
        // take a message for data.
        EXPECT_TRUE(r.out.empty()) << c.name << ": " << r.out;
    }
    auto missing = run_cli({"export", "/nonexistent/file.sqlite"});
    EXPECT_EQ(missing.code, 1);
    EXPECT_NE(missing.err.find("Cannot read /nonexistent/file.sqlite"), std::string::npos) << missing.err;
}

}  // namespace
}  // namespace backend_test
