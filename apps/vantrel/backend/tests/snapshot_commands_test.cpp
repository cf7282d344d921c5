// The page's snapshots through the commands: one taken of a connected device
// into the snapshots folder with its progress, listed, compared with the PLC
// now, restored member by member, and names that would leave the folder.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "harness.hpp"
#include "vantrel/dispatch.hpp"

namespace backend_test {
namespace {

namespace fs = std::filesystem;

// Read in binary, so the simulator and the commands get the fixture's bytes unchanged. A file that
// does not open gives an empty text here, not an error.
std::string fixture_text() {
    std::ifstream in(SNAPSHOT_FIXTURES "/plant.db", std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Each test runs against its own backend, its own simulator and a temporary data folder, so the
// list in a test holds just the snapshots that test took.
class SnapshotCommands : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the folder's name over the six X characters, so this has to be a writable
        // array, not a pointer to a literal.
        char tmpl[] = "/tmp/vantrel-snapdir-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
        ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
        // Port 0 leaves the choice to the simulator; the port in its reply is the one connect has
        // to use.
        auto started = ok(call(backend, "sim_start", {{"points", Json::array()}, {"port", 0}, {"layout", layout}}));
        ok(call(backend, "connect", {{"deviceId", "PLC-1"}, {"config", {{"host", "127.0.0.1"}, {"port", started["port"]}}}}));
    }
    void TearDown() override {
        ::unsetenv("XDG_DATA_HOME");
        // The backend is a member, so it is still alive here: gtest destroys the fixture after
        // TearDown.
        fs::remove_all(dir);
    }
    // The simulator and snapshot_take share this layout, so "Motor" is DB5 on both sides and the
    // addresses below, such as DB5.DBD0, hold.
    const Json layout = {{"files", Json::array({{{"name", "plant.db"}, {"text", fixture_text()}}})},
                         {"db", {{"Motor", 5}, {"Recipes", 6}, {"Line", 7}}}};
    // Declared before backend, whose initializer uses it; in the other order the backend would be
    // given a pointer not yet set.
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    vantrel::Backend backend{sink};
    fs::path dir;
};

TEST_F(SnapshotCommands, TakeListCompareAndRestoreTickedMembers) {
    // The space and the slash of the label both come out as underscores, so the label cannot name
    // a subfolder.
    const auto taken = ok(call(backend, "snapshot_take", {{"deviceId", "PLC-1"}, {"layout", layout}, {"label", "Line 2/PLC"}}));
    const auto file = taken["file"].get<std::string>();
    EXPECT_TRUE(file.starts_with("Line_2_PLC-") && file.ends_with(".json")) << file;
    EXPECT_TRUE(fs::exists(dir / "vantrel" / "snapshots" / file));
    // 27 is the 11 members of Motor, the 10 of Recipes and the 6 of Line.
    EXPECT_EQ(taken["members"], 27);
    int progress = 0;
    Json last;
    // How many events come depends on the reads, so only the last one's totals are fixed: 27
    // members in 3 blocks.
    for (const auto& [event, payload] : sink->events())
        if (event == "snapshot_progress") {
            ++progress;
            last = payload;
        }
    EXPECT_GE(progress, 1);
    EXPECT_EQ(last["membersDone"], 27);
    EXPECT_EQ(last["blocksDone"], 3);

    const auto list = ok(call(backend, "snapshot_list"));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["file"], file);
    EXPECT_EQ(list[0]["members"], 27);
    // The reply carries the file as one string, which is why it is parsed a second time.
    const auto read = ok(call(backend, "snapshot_read", {{"file", file}}));
    EXPECT_EQ(Json::parse(read["text"].get<std::string>())["version"], 1);

    const Json now = {{"deviceId", "PLC-1"}};
    // A side is a stored file, a connected device or the start values of the sources. All three
    // agree until something is written, as the simulator starts with those start values.
    EXPECT_EQ(ok(call(backend, "snapshot_compare", {{"a", {{"file", file}}}, {"b", now}}))["equal"], true);
    EXPECT_EQ(ok(call(backend, "snapshot_compare", {{"a", {{"file", file}}}, {"b", {{"startValues", layout}}}}))["equal"], true);

    // Two members of different DBs change, but only the first is restored later; the second shows
    // that the restore leaves other members alone.
    ok(call(backend, "write_tag", {{"deviceId", "PLC-1"}, {"address", "DB5.DBD0"}, {"dataType", "Real"}, {"value", 3.5}}));
    ok(call(backend, "write_tag", {{"deviceId", "PLC-1"}, {"address", "DB6.DBW0"}, {"dataType", "Int"}, {"value", 9}}));
    const auto diff = ok(call(backend, "snapshot_compare", {{"a", {{"file", file}}}, {"b", now}}));
    ASSERT_EQ(diff["differences"].size(), 2u) << diff.dump();
    // Side b is the PLC, so it shows the 3.5 just written, not the file's 1450.5.
    EXPECT_EQ(diff["differences"][0]["b"], 3.5);

    // Only the ticked member: the dry run lists its write, the restore makes it and reads it back.
    const Json ticked = Json::array({"\"Motor\".drive.speed"});
    const auto dry = ok(call(backend, "snapshot_restore", {{"deviceId", "PLC-1"}, {"file", file}, {"only", ticked}, {"dryRun", true}}));
    EXPECT_EQ(dry["writes"], Json::parse(R"([{"name": "\"Motor\".drive.speed", "address": "DB5.DBD0", "value": 1450.5}])"));
    const auto done = ok(call(backend, "snapshot_restore", {{"deviceId", "PLC-1"}, {"file", file}, {"only", ticked}, {"dryRun", false}}));
    EXPECT_EQ(done["ok"], true) << done.dump();
    EXPECT_EQ(done["writes"][0]["verified"], true);
    const auto after = ok(call(backend, "snapshot_compare", {{"a", {{"file", file}}}, {"b", now}}));
    // "Recipes".active is DB6.DBW0 and still holds the 9 written above, because it was not ticked.
    ASSERT_EQ(after["differences"].size(), 1u);
    EXPECT_EQ(after["differences"][0]["name"], "\"Recipes\".active");

    ok(call(backend, "snapshot_delete", {{"file", file}}));
    EXPECT_TRUE(ok(call(backend, "snapshot_list")).empty());
}

// One DB larger than a few reads: its progress moves while it is read, not only once it is done.
TEST(SnapshotProgress, MovesWithinALargeDb) {
    char tmpl[] = "/tmp/vantrel-snapdir-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const fs::path dir = tmpl;
    ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
    // 10000 Ints of 2 bytes are 20000 bytes, far more than one S7 read brings back.
    const std::string source = "DATA_BLOCK \"Log\"\n{ S7_Optimized_Access := 'FALSE' }\nVERSION : 0.1\n   STRUCT\n"
                               "      v : Array[0..9999] of Int := [10000(3)];\n   END_STRUCT;\nBEGIN\nEND_DATA_BLOCK\n";
    const Json layout = {{"files", Json::array({{{"name", "log.db"}, {"text", source}}})}, {"db", {{"Log", 9}}}};
    auto sink = std::make_shared<RecordingSink>();
    vantrel::Backend backend{sink};
    auto started = ok(call(backend, "sim_start", {{"points", Json::array()}, {"port", 0}, {"layout", layout}}));
    ok(call(backend, "connect", {{"deviceId", "PLC-1"}, {"config", {{"host", "127.0.0.1"}, {"port", started["port"]}}}}));
    const auto taken = ok(call(backend, "snapshot_take", {{"deviceId", "PLC-1"}, {"layout", layout}}));
    EXPECT_EQ(taken["members"], 10000);
    std::vector<int> done;
    for (const auto& [event, payload] : sink->events())
        if (event == "snapshot_progress") done.push_back(payload["membersDone"].get<int>());
    ::unsetenv("XDG_DATA_HOME");
    // Cleaned up before the assertion below, since a failing ASSERT leaves the test at once.
    fs::remove_all(dir);
    ASSERT_FALSE(done.empty());
    EXPECT_EQ(done.back(), 10000);
    EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
    // Events of 0 and 10000 alone would fail here; at least one must lie strictly between.
    EXPECT_TRUE(std::any_of(done.begin(), done.end(), [](int n) { return n > 0 && n < 10000; }))
        << "no progress between the start and the end of the DB";
}

// A parent path, an absolute path, a hidden file, another extension and a subfolder. The text of
// the error is checked as well, so a plain "no such file" would not pass.
TEST_F(SnapshotCommands, NamesOutsideTheFolderAreRefused) {
    for (const char* name : {"../secret.json", "/etc/passwd", ".hidden.json", "a.txt", "sub/a.json"}) {
        for (const char* cmd : {"snapshot_read", "snapshot_delete"}) {
            const auto r = call(backend, cmd, {{"file", name}});
            ASSERT_FALSE(r) << cmd << " " << name;
            EXPECT_TRUE(err(r).starts_with("Invalid snapshot name")) << err(r);
        }
        // A dry run, so even a name wrongly accepted would write nothing to the PLC.
        EXPECT_FALSE(call(backend, "snapshot_restore", {{"deviceId", "PLC-1"}, {"file", name}, {"dryRun", true}}));
    }
}

}  // namespace
}  // namespace backend_test
