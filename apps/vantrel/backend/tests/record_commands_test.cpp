// The page's recordings through the commands: a recording of a connected
// device in the recordings folder, its status while it runs, the list, the
// decimated read and the CSV, and names that would leave the folder.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "harness.hpp"
#include "vantrel/dispatch.hpp"
#include "vantrel/recording_files.hpp"

namespace backend_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Gives each test its own data folder, a simulator on a free port and a connected PLC-1. The
// recordings folder is found through XDG_DATA_HOME, so the variable must be set before a command
// uses it.
class RecordCommands : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, since mkdtemp replaces the X characters in place.
        char tmpl[] = "/tmp/vantrel-recdir-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
        ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
        // Port 0 lets the simulator choose a free port; the connect below takes the one it
        // answers.
        auto started = ok(call(backend, "sim_start", {{"points", Json::parse(R"([
            {"address": "DB1.DBD0", "data_type": "Real", "value": 12.5},
            {"address": "DB1.DBX4.0", "data_type": "Bool", "value": true}
        ])")}, {"port", 0}}));
        ok(call(backend, "connect", {{"deviceId", "PLC-1"}, {"config", {{"host", "127.0.0.1"}, {"port", started["port"]}}}}));
    }
    void TearDown() override {
        ::unsetenv("XDG_DATA_HOME");
        fs::remove_all(dir);
    }
    // The names matter as well as the addresses: they come back in record_read and head the CSV
    // columns.
    const Json tags = Json::parse(R"([{"address": "DB1.DBD0", "data_type": "Real", "name": "speed"},
                                      {"address": "DB1.DBX4.0", "data_type": "Bool", "name": "running"}])");
    vantrel::Backend backend{nullptr};
    fs::path dir;
};

TEST_F(RecordCommands, ARecordingRunsIsListedAndReadsBack) {
    // At 50 ms the one-second wait below spans about 20 cycles of the two tags, which is what the
    // sample check leans on.
    const auto started = ok(call(backend, "record_start", {{"deviceId", "PLC-1"}, {"tags", tags}, {"intervalMs", 50}}));
    const auto file = started["file"].get<std::string>();
    EXPECT_TRUE(file.starts_with("PLC-1-") && file.ends_with(".sqlite")) << file;
    EXPECT_TRUE(fs::exists(dir / "vantrel" / "recordings" / file));
    // The first recording is still running here, so this start must be refused although its tags
    // are valid.
    EXPECT_FALSE(call(backend, "record_start", {{"deviceId", "PLC-1"}, {"tags", tags}})) << "one recording a device";

    std::this_thread::sleep_for(1s);
    const auto status = ok(call(backend, "record_status"));
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0]["running"], true);
    EXPECT_GE(status[0]["samples"].get<int>(), 20);
    EXPECT_GT(status[0]["size"].get<int>(), 0);
    EXPECT_GT(status[0]["durationS"].get<double>(), 0.5);

    const auto stopped = ok(call(backend, "record_stop", {{"deviceId", "PLC-1"}}));
    EXPECT_EQ(stopped["running"], false);
    std::this_thread::sleep_for(200ms);

    const auto list = ok(call(backend, "record_list"));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["file"], file);

    const auto read = ok(call(backend, "record_read", {{"file", file}, {"buckets", 4}}));
    EXPECT_EQ(read["device"], "PLC-1");
    ASSERT_EQ(read["tags"].size(), 2u);
    EXPECT_EQ(read["tags"][0]["name"], "speed");
    const auto& points = read["tags"][0]["points"];
    // Four buckets allow at most four points; three are accepted too, so the test doesn't depend
    // on how the samples fall into the buckets.
    ASSERT_GE(points.size(), 3u);
    ASSERT_LE(points.size(), 4u);
    // The first element differs from run to run, so it is copied from the point itself and only
    // the other two are compared. The simulated value never changes, so both must be 12.5 in every
    // bucket.
    for (const auto& p : points) EXPECT_EQ(p, Json::array({p[0], 12.5, 12.5}));
    // The Bool true reads back as the number 1, as it also does in the CSV row below.
    EXPECT_EQ(read["tags"][1]["points"][0][1], 1);
    EXPECT_TRUE(read["links"].empty());

    const auto csv = ok(call(backend, "record_export", {{"file", file}}));
    // 7 is the length of ".sqlite", so the CSV keeps the recording's base name.
    EXPECT_EQ(csv["name"], file.substr(0, file.size() - 7) + ".csv");
    EXPECT_TRUE(csv["csv"].get<std::string>().starts_with("time,speed,running\n"));
    // The leading comma skips the time column, whose text is not known beforehand; the row holds
    // speed 12.5 and running 1.
    EXPECT_NE(csv["csv"].get<std::string>().find(",12.5,1\n"), std::string::npos);
}

// Stop and Record again within one second: the second recording gets a file of its own
// (the writer never opens an existing file, so the start used to fail).
TEST_F(RecordCommands, ASecondRecordingWithinTheSameSecondGetsItsOwnFile) {
    // One fixed time for all the names makes the clash certain, however long the steps take.
    const auto at = std::chrono::system_clock::now();
    const auto first = vantrel::recording_name("PLC-1", at);
    fs::create_directories(vantrel::recordings_dir());
    // An empty file is enough to occupy the name. The temporary stream closes at the end of the
    // statement, so the file exists before the next name is asked for.
    std::ofstream(vantrel::recordings_dir() / first) << "";
    const auto second = vantrel::unused_recording_name("PLC-1", at);
    EXPECT_EQ(second, first.substr(0, first.size() - 7) + "-2.sqlite");
    std::ofstream(vantrel::recordings_dir() / second) << "";
    // With the plain name and -2 both taken, the suffix moves on to -3.
    EXPECT_EQ(vantrel::unused_recording_name("PLC-1", at), first.substr(0, first.size() - 7) + "-3.sqlite");
    // Both placeholders go, so the real recordings below start from an empty folder.
    fs::remove(vantrel::recordings_dir() / first);
    fs::remove(vantrel::recordings_dir() / second);

    const auto a = ok(call(backend, "record_start", {{"deviceId", "PLC-1"}, {"tags", tags}}))["file"].get<std::string>();
    ok(call(backend, "record_stop", {{"deviceId", "PLC-1"}}));
    const auto b = ok(call(backend, "record_start", {{"deviceId", "PLC-1"}, {"tags", tags}}))["file"].get<std::string>();
    ok(call(backend, "record_stop", {{"deviceId", "PLC-1"}}));
    // This holds whether or not the clock's second changed between the two starts; the case of
    // equal times is pinned by the names above.
    EXPECT_NE(a, b);
}

TEST_F(RecordCommands, NamesOutsideTheFolderAreRefused) {
    { std::ofstream(dir / "secret.sqlite") << "x"; }
    // Among these are a step up, an absolute path, another extension, a hidden file and a
    // subfolder. The trailing newline catches a pattern whose end anchor would also match just
    // before a final line break.
    for (const char* name : {"../secret.sqlite", "/etc/passwd", "x.db", ".hidden.sqlite", "a/b.sqlite", "", "x.sqlite\n"}) {
        for (const char* cmd : {"record_read", "record_export"}) {
            Json args = {{"file", name}, {"buckets", 10}};
            auto r = call(backend, cmd, args);
            ASSERT_FALSE(r) << cmd << " " << name;
            // The text is checked as well, because a file that merely doesn't exist would fail
            // too; the refusal has to come from the name.
            EXPECT_NE(r.error().text.find("Invalid recording name"), std::string::npos) << r.error().text;
        }
    }
    // A well-formed name passes the name check and fails at the file instead, with a different
    // message.
    auto missing = call(backend, "record_read", {{"file", "none.sqlite"}, {"buckets", 10}});
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().text.find("Cannot read the recording none.sqlite"), std::string::npos) << missing.error().text;
}

TEST_F(RecordCommands, BadStartsSayWhy) {
    // Each case spoils one argument, so the text it expects can only come from the check of that
    // argument.
    const struct { const char* name; Json args; const char* says; } cases[] = {
        {"an unknown device", {{"deviceId", "nope"}, {"tags", tags}}, "not connected"},
        {"no tags", {{"deviceId", "PLC-1"}, {"tags", Json::array()}}, "Choose the tags"},
        {"a bad address", {{"deviceId", "PLC-1"}, {"tags", Json::parse(R"([{"address": "DB1.XYZ"}])")}}, "Invalid address"},
        {"too fast", {{"deviceId", "PLC-1"}, {"tags", tags}, {"intervalMs", 1}}, "intervalMs"},
    };
    for (const auto& c : cases) {
        auto r = call(backend, "record_start", c.args);
        ASSERT_FALSE(r) << c.name;
        EXPECT_NE(r.error().text.find(c.says), std::string::npos) << c.name << ": " << r.error().text;
    }
    // The arguments must be checked before the file is created, or a refused start would leave a
    // recording in the list.
    EXPECT_TRUE(ok(call(backend, "record_list")).empty()) << "no file for a refused start";
}

}  // namespace
}  // namespace backend_test
