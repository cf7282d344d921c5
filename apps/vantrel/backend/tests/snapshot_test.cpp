// Snapshots by name: the file form, the comparison and the restore plan as
// pure functions, then vantrel-cli's snapshot, compare and restore against the
// real simulator serving a project's DBs, with a loopback proxy counting what
// the CLI sends.
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "cli_runner.hpp"
#include "harness.hpp"
#include "raw_socket.hpp"
#include "vantrel/snapshot.hpp"
#include "vantrel/snapshot_files.hpp"

namespace backend_test {
namespace {

namespace snap = vantrel::snapshot;
namespace raw = testing_support::raw;

// A file that does not open reads as empty text; parse_snapshot or Json::parse then fails on it in
// the tests that use this.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces the old content. The stream is closed on return, so a CLI process started next reads
// the whole text.
void write_text(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// The fifth field stays empty: these members were read without an error.
snap::Member member(std::string name, std::string address, std::string type, snap::Json value) {
    return {std::move(name), std::move(address), std::move(type), std::move(value), {}};
}

// One PLC snapshot of two DBs, for the pure cases to vary.
snap::Snapshot two_dbs() {
    // Motor was read in full and Tank was not, so the cases below have both a DB with members and
    // one with only a state and a note. Callers get their own copy to change.
    snap::Snapshot s;
    s.taken = "2027-01-04T10:00:00Z";
    s.host = "10.0.0.5";
    s.identity = snap::Identity{"6ES7 516-3AN01-0AB0", "S C-X4U421302016", "CPU 1516-3 PN/DP", "PLC_1", "Line 2", "", "V2.8.3"};
    // The two lengths are what the files expect and what the PLC has, both 12: the String[4] at
    // byte 6 takes 2 header bytes and 4 characters, bytes 6 to 11.
    snap::Block motor{"Motor", 5, 12, 12, snap::BlockState::Ok, {}, snap::BlockInfoPart{120, 0x1234, "2026-12-01T08:00:00.000", "2026-12-01T08:00:00.000"}, {}};
    motor.members = {member("\"Motor\".speed", "DB5.DBD0", "Real", 1450.5), member("\"Motor\".run", "DB5.DBX4.0", "Bool", true),
                     member("\"Motor\".label", "DB5.DBB6", "String[4]", "M1")};
    // 40 bytes expected and 16 found, so there are no members, only the note saying why.
    snap::Block tank{"Tank", 6, 40, 16, snap::BlockState::TooShort, "too short: 16 bytes in the PLC, 40 expected", std::nullopt, {}};
    s.blocks = {motor, tank};
    return s;
}

TEST(SnapshotFile, RoundTripsAndRefusesWhatIsNotASnapshotOfThisVersion) {
    const auto s = two_dbs();
    const auto text = snap::to_json(s).dump(2);
    auto back = snap::parse_snapshot(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, s);
    // The name is the key; the address is one attribute of it.
    const auto j = snap::Json::parse(text);
    EXPECT_EQ(j["version"], snap::kFormatVersion);
    EXPECT_EQ(j["blocks"][0]["members"]["\"Motor\".speed"]["address"], "DB5.DBD0");
    EXPECT_TRUE(j["blocks"][1]["members"].empty());

    // One text to refuse: what labels a failure, and error is the whole message expected, not a
    // part of it.
    struct Bad {
        const char* what;
        std::string text;
        const char* error;
    };
    // Starts from a good snapshot each time and makes one change, so a case can be refused only
    // for that change.
    auto with = [&](auto change) {
        auto k = snap::to_json(s);
        change(k);
        return k.dump();
    };
    // Messages count blocks from 1, so blocks[0] is "block 1". Sizes are rounded up to whole MiB:
    // one byte past 64 MiB is reported as 65.
    const Bad bad[] = {
        {"not JSON", "{", "not a snapshot file: not JSON"},
        {"another file", R"({"blocks": []})", "not a snapshot file (no \"format\": \"vantrel-snapshot\")"},
        {"a newer version", with([](auto& k) { k["version"] = 2; }), "snapshot version 2 is newer than this program reads (1)"},
        {"a member without address", with([](auto& k) { k["blocks"][0]["members"]["\"Motor\".run"].erase("address"); }),
         "member \"Motor\".run: \"address\" is missing"},
        {"a DB number past 65535", with([](auto& k) { k["blocks"][0]["number"] = 70000; }),
         "block 1: \"number\" is not a number from 0 to 65535"},
        {"an unknown state", with([](auto& k) { k["blocks"][1]["state"] = "odd"; }), "block 2: unknown \"state\""},
        {"a DB listed twice", with([](auto& k) { k["blocks"][1]["number"] = 5; }), "block 2: DB5 \"Tank\" is listed twice"},
        // The parser's memory grows with nesting and size, so both are refused before it runs.
        {"nesting no snapshot has", std::string(100000, '['), "not a snapshot file: nested deeper than 32 levels"},
        {"a text past the size", std::string(snap::kMaxFileBytes + 1, ' '), "not read: 65 MiB, more than a snapshot file's 64 MiB"},
    };
    for (const auto& b : bad) {
        auto r = snap::parse_snapshot(b.text);
        ASSERT_FALSE(r) << b.what;
        EXPECT_EQ(r.error(), b.error) << b.what;
    }
    // Brackets within texts are no nesting.
    auto bracketed = s;
    // 100 brackets would pass the limit of 32 if they were counted. The quote is escaped in the
    // file, so a scan that took it for the end of the text would go on to count the brace.
    bracketed.blocks[1].note = std::string(100, '[') + "\"{";
    auto again = snap::parse_snapshot(snap::to_json(bracketed).dump());
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, bracketed);

    // A file past the size is refused by its size, unread (a sparse file of 1 GiB).
    const auto big = std::filesystem::temp_directory_path() / ("vantrel-snapshot-big-" + std::to_string(::getpid()) + ".json");
    { std::ofstream(big).put(' '); }
    std::filesystem::resize_file(big, std::uintmax_t(1) << 30);
    auto unread = vantrel::read_snapshot_text(big);
    // Removed before the assertions, so a failing one does not leave the file behind.
    std::filesystem::remove(big);
    ASSERT_FALSE(unread);
    EXPECT_EQ(unread.error(), "not read: 1024 MiB, more than a snapshot file's 64 MiB");
}

TEST(SnapshotCompare, ListsValuesSidesLayoutsAndDbsThatDiffer) {
    const auto a = two_dbs();
    // A DB that could not be read is no difference when both sides say the same of it.
    EXPECT_TRUE(snap::compare(a, a).empty());

    auto b = a;
    b.blocks[0].members[0].value = 12.5;                              // a value
    b.blocks[0].members[1].address = "DB5.DBX4.1";                    // a member moved
    // This must come before the push_back below, or it would take away the new member instead of
    // "Motor".label.
    b.blocks[0].members.pop_back();                                   // on A only
    b.blocks[0].members.push_back(member("\"Motor\".extra", "DB5.DBW10", "Int", 0));  // on B only
    b.blocks[1] = {"Tank", 6, 40, 40, snap::BlockState::Ok, {}, std::nullopt, {member("\"Tank\".level", "DB6.DBD0", "Real", 1.0)}};
    const auto d = snap::compare(a, b);
    std::vector<std::string> got;
    // One line for each difference, so the test fixes the order too: the DB's line comes first
    // although Tank is the second block, and the member found only on B comes last.
    for (const auto& x : d) got.push_back(std::string(snap::diff_kind_name(x.kind)) + " " + x.name + " " + x.a.dump() + " " + x.b.dump());
    // The DB whose state changed is one line: its members are not compared one by one.
    const std::vector<std::string> want = {
        R"(block DB6 "Tank" {"state":"too_short","length":16,"note":"too short: 16 bytes in the PLC, 40 expected"} {"state":"ok","length":40})",
        R"(value "Motor".speed 1450.5 12.5)",
        R"(layout "Motor".run "DB5.DBX4.0 Bool" "DB5.DBX4.1 Bool")",
        R"(only_a "Motor".label "M1" null)",
        R"(only_b "Motor".extra null 0)",
    };
    EXPECT_EQ(got, want);
}

TEST(SnapshotRestorePlan, ChecksTheCpuTheLengthsAndTheNames) {
    const auto s = two_dbs();
    // What the PLC has now: its identity, and the length of each DB by number. Both lengths match
    // the snapshot, 16 being what Tank already had.
    snap::PlcNow same{s.identity, {{5, 12}, {6, 16}}};
    auto plan = snap::plan_restore(s, same, {});
    ASSERT_TRUE(plan) << plan.error();
    EXPECT_TRUE(plan->identity_error.empty());
    // The three members of Motor. Tank adds no write; it turns up among the refused.
    ASSERT_EQ(plan->writes.size(), 3u);
    // The write's tag has the plain type String, without the [4] of the snapshot. The name is set
    // by hand, as parse is given only an address and a type.
    auto label = *ostra::s7::S7Tag::parse("DB5.DBB6", "String");
    label.name = "\"Motor\".label";
    EXPECT_EQ(plan->writes[2].tag, label);
    // The DB the snapshot could not read has nothing to put back, and says so.
    ASSERT_EQ(plan->refused.size(), 1u);
    EXPECT_EQ(plan->refused[0].name, "DB6 \"Tank\"");

    auto other = same;
    other.identity->serial_number = "S C-OTHER";
    auto refused = snap::plan_restore(s, other, {});
    // Another CPU is no failure of the planning: the plan is still returned, with the reason in
    // identity_error for the caller to act on.
    EXPECT_EQ(refused->identity_error, "another CPU: serial number S C-OTHER, the snapshot's S C-X4U421302016");
    // The options are the names to take, whether another CPU is accepted, and the project files to
    // check against. With the second one true the same mismatch gives no error.
    EXPECT_TRUE(snap::plan_restore(s, other, {{}, true, nullptr})->identity_error.empty());

    // A value the file holds as a list or an object is no member's value, though a String would take its text.
    for (const auto& odd : {snap::Json::parse(R"({"a": 1})"), snap::Json::parse("[1]")}) {
        auto edited = s;
        edited.blocks[0].members[2].value = odd;
        // Only the label is asked for, so Tank is not counted among the refused and the one entry
        // is the edited member.
        auto p = snap::plan_restore(edited, same, {{"\"Motor\".label"}, false, nullptr});
        ASSERT_TRUE(p);
        EXPECT_TRUE(p->writes.empty()) << odd.dump();
        ASSERT_EQ(p->refused.size(), 1u);
        EXPECT_EQ(p->refused[0].reason, odd.dump() + " is not one value of String[4]");
    }

    // The length is checked for the DB as a whole. speed and run end within the 10 bytes, yet they
    // are not written either, and the three members give a single refusal.
    snap::PlcNow shorter{s.identity, {{5, 10}}};
    auto cut = snap::plan_restore(s, shorter, {{"Motor"}, false, nullptr});
    ASSERT_TRUE(cut);
    EXPECT_TRUE(cut->writes.empty());
    ASSERT_EQ(cut->refused.size(), 1u);
    EXPECT_EQ(cut->refused[0].reason, "too short: 10 bytes in the PLC, 12 expected");

    // The quotes may be left out of a name. Tank is not refused here because it was not asked for.
    auto one = snap::plan_restore(s, same, {{"Motor.speed"}, false, nullptr});
    ASSERT_EQ(one->writes.size(), 1u);
    EXPECT_TRUE(one->refused.empty());
    // A name that matches nothing fails the whole plan, so a misspelt name does not pass for a
    // restore with nothing to do.
    EXPECT_EQ(snap::plan_restore(s, same, {{"\"Motor\".sped"}, false, nullptr}).error(),
              "--only \"Motor\".sped: the snapshot has no such DB or member");

    // With the files given, a member whose type changed there is refused.
    ostra::layout::Project files;
    ostra::layout::LayoutBlock motor;
    motor.name = "Motor";
    // speed keeps its address but changes from Real to DInt, run stays as it was and label is
    // gone. Of Motor's three members that leaves one write and two refusals.
    motor.members = {{"\"Motor\".speed", std::nullopt, "DB5.DBD0", "DInt", {}, {}, {}, {}},
                     {"\"Motor\".run", std::nullopt, "DB5.DBX4.0", "Bool", {}, {}, {}, {}}};
    files.blocks = {motor};
    auto typed = snap::plan_restore(s, same, {{"Motor"}, false, &files});
    ASSERT_EQ(typed->writes.size(), 1u);
    EXPECT_EQ(typed->writes[0].name, "\"Motor\".run");
    ASSERT_EQ(typed->refused.size(), 2u);
    EXPECT_EQ(typed->refused[0].reason, "changed in the files: DB5.DBD0 DInt instead of DB5.DBD0 Real");
    EXPECT_EQ(typed->refused[1].reason, "the files have no such member");
}

// A loopback proxy between the CLI and the simulator: every S7 job the client sends, by its function.
// With cut_after set, the link is closed in place of the next write job once that many went through.
class JobCounter {
public:
    // Each client gets a connection of its own to the simulator and two threads, one for each
    // direction. A cut_after of 1 lets one write job through and closes the link at the second;
    // without a value the link is never cut on purpose.
    explicit JobCounter(std::uint16_t target, std::optional<std::size_t> cut_after = std::nullopt)
        : target_(target), cut_after_(cut_after) {
        listen_ = raw::tcp_socket();
        port_ = raw::listen_loopback(listen_, 8);
        accepting_ = std::thread([this] {
            for (;;) {
                const auto c = raw::accept(listen_);
                // accept blocks, so stop_ is looked at once it returns; the destructor makes a
                // connection of its own just to bring that about.
                if (c < 0 || stop_) {
                    if (c >= 0) raw::close(c);
                    return;
                }
                const auto s = raw::tcp_socket();
                // When the simulator cannot be reached, only this client is dropped; the loop goes
                // on accepting.
                if (!raw::connect_loopback(s, target_)) {
                    raw::close(c);
                    raw::close(s);
                    continue;
                }
                std::lock_guard lk(m_);
                // Both descriptors stay listed until the destructor closes them. The pumps only
                // shut them down, so a number cannot be reused while a thread still works with it.
                fds_.push_back(c);
                fds_.push_back(s);
                // Only this direction is taken apart and counted; the answers pass through as they
                // come.
                pumps_.emplace_back([this, c, s] { pump(c, s, true); });
                pumps_.emplace_back([this, c, s] { pump(s, c, false); });
            }
        });
    }
    // The order matters: the accepting thread ends first, so no more sockets or pumps are added;
    // then the sockets are shut down, the pumps joined, and only then are the descriptors closed.
    ~JobCounter() {
        stop_ = true;
        const auto poke = raw::tcp_socket();
        raw::connect_loopback(poke, port_);
        accepting_.join();
        raw::close(poke);
        {
            std::lock_guard lk(m_);
            // Shutting a socket down wakes a recv blocked on it, without which the join below
            // could wait for ever.
            for (auto fd : fds_) raw::shutdown_both(fd);
        }
        // The lock is released by now: a pump may need it to count a job, and joining while
        // holding it could deadlock.
        for (auto& t : pumps_) t.join();
        for (auto fd : fds_) raw::close(fd);
        raw::close(listen_);
    }
    std::string port() const { return std::to_string(port_); }
    // Jobs (ROSCTR 1) of that function code: 0x04 read, 0x05 write.
    std::size_t jobs(std::uint8_t function) {
        // The pumps add to functions_ from their own threads, so a count has to be taken under the
        // lock.
        std::lock_guard lk(m_);
        return std::size_t(std::count(functions_.begin(), functions_.end(), function));
    }
    void reset() {
        std::lock_guard lk(m_);
        functions_.clear();
    }

private:
    // Passes bytes one way until the sender closes, a send fails or the link is cut. Requests are
    // gathered into whole packets first, so each job can be looked at before it goes on.
    void pump(raw::Fd from, raw::Fd to, bool requests) {
        std::vector<std::uint8_t> pending;
        std::uint8_t buf[4096];
        for (;;) {
            const auto n = raw::recv(from, buf, sizeof buf);
            if (n <= 0) break;
            if (!requests) {
                if (raw::send(to, buf, std::size_t(n)) != n) break;
                continue;
            }
            // TCP keeps no packet borders: one recv may bring half a packet or several, and an
            // unfinished one waits here for the next round.
            pending.insert(pending.end(), buf, buf + n);
            // TPKT: version 3, length; COTP data (0xF0) of 3 bytes; then the S7 header.
            // Requests go on whole, so a cut link carries no part of the job it cuts.
            bool cut = false;
            while (pending.size() >= 4) {
                // High byte first, and the 4 header bytes are included: 0x00 0x1F is a packet of
                // 31 bytes in all.
                const std::size_t len = std::size_t(pending[2]) << 8 | pending[3];
                // Without the first test, a length of 0 would send and erase nothing and loop for
                // ever.
                if (len < 4 || pending.size() < len) break;
                // 18 bytes at least: 4 of TPKT, 3 of COTP, 10 of S7 header and the function code.
                // So byte 7 is the S7 protocol id, byte 8 the ROSCTR and byte 17 the function.
                // Other packets, such as the connection request, go on uncounted.
                if (len >= 4 + 3 + 10 + 1 && pending[5] == 0xF0 && pending[7] == 0x32 && pending[8] == 0x01) {
                    std::lock_guard lk(m_);
                    const auto function = pending[7 + 10];
                    // Compared before this job is added. With cut_after 1 the first write finds 0
                    // earlier ones and passes; the second finds 1, is not sent and is not counted.
                    if (function == 0x05 && cut_after_ &&
                        std::size_t(std::count(functions_.begin(), functions_.end(), 0x05)) >= *cut_after_) {
                        cut = true;
                        break;
                    }
                    functions_.push_back(function);
                }
                if (raw::send(to, pending.data(), len) != long(len)) {
                    cut = true;
                    break;
                }
                pending.erase(pending.begin(), pending.begin() + std::ptrdiff_t(len));
            }
            // Closing the client's side lets the CLI see a lost link rather than wait for an
            // answer.
            if (cut) {
                raw::shutdown_both(from);
                break;
            }
        }
        // Passes the end on: the peer sees the connection close, and the pump of the other
        // direction wakes from its recv and ends too.
        raw::shutdown_both(to);
    }

    std::uint16_t target_;
    std::optional<std::size_t> cut_after_;
    raw::Fd listen_ = -1;
    std::uint16_t port_ = 0;
    // Atomic because the destructor sets it while the accepting thread reads it.
    std::atomic<bool> stop_{false};
    std::thread accepting_;
    // Guards fds_, pumps_ and functions_ while the threads run. The destructor walks the first two
    // without it only after the threads that could touch them have been joined.
    std::mutex m_;
    std::vector<raw::Fd> fds_;
    std::vector<std::thread> pumps_;
    // One function code for each job taken for sending on, in the order they came.
    std::vector<std::uint8_t> functions_;
};

// The simulator serving the three DBs of the fixture with their start values.
class CliSnapshot : public ::testing::Test {
protected:
    void SetUp() override {
        const Json layout = {{"files", Json::array({{{"name", "plant.db"}, {"text", read_text(plant)}}})},
                             {"db", {{"Motor", 5}, {"Recipes", 6}, {"Line", 7}}}};
        // Port 0 lets the simulator choose; the port is kept as text because it goes to the CLI as
        // an argument.
        auto started = ok(call(backend, "sim_start", {{"points", Json::array()}, {"port", 0}, {"layout", layout}}));
        port = std::to_string(started["port"].get<int>());
        char dir[] = "/tmp/vantrel-snapshot-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        folder = dir;
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    // Appends the project file and the same DB numbers the simulator was started with. Commands
    // that work from the snapshot alone are run without it.
    std::vector<std::string> with_layout(std::vector<std::string> args) const {
        for (const auto* a : {"--layout", plant.c_str(), "--db", "Motor=5", "--db", "Recipes=6", "--db", "Line=7"})
            args.emplace_back(a);
        return args;
    }
    // No sink: these tests look at what the CLI prints and returns, not at events.
    vantrel::Backend backend{nullptr};
    std::string port, folder;
    const std::string plant = SNAPSHOT_FIXTURES "/plant.db";
};

TEST_F(CliSnapshot, TakesComparesAndRestoresByName) {
    const auto file = folder + "/before.json";
    auto taken = run_cli(with_layout({"snapshot", "--host", "127.0.0.1", "--port", port, "--out", file}));
    ASSERT_EQ(taken.code, 0) << taken.err;
    EXPECT_EQ(taken.out, "DB5 \"Motor\": 11 members\nDB6 \"Recipes\": 10 members\nDB7 \"Line\": 6 members\nWrote " + file +
                             " (27 members)\n");
    auto s = snap::parse_snapshot(read_text(file));
    ASSERT_TRUE(s) << s.error();
    ASSERT_TRUE(s->identity);
    // The refusal of another CPU below compares serial numbers, so the simulator has to give one.
    EXPECT_FALSE(s->identity->serial_number.empty());
    // Every member holds the value the files start it with, as the CLI prints values.
    const std::pair<const char*, Json> values[] = {
        {"\"Motor\".drive.speed", 1450.5},  {"\"Motor\".drive.current", -3}, {"\"Motor\".b1", false},
        {"\"Motor\".b2", true},             {"\"Motor\".mode", 42},           {"\"Motor\".stamp", "2024-05-06T07:08:09.000000000"},
        {"\"Motor\".label", "Motor 1"},     {"\"Recipes\".recipe[2].temp", 35}, {"\"Recipes\".recipe[3].name", "rest"},
        {"\"Line\".rate", 12.25},           {"\"Line\".operator", "shift A"},
    };
    std::map<std::string, Json> by_name;
    for (const auto& b : s->blocks) {
        EXPECT_EQ(b.state, snap::BlockState::Ok) << b.name;
        EXPECT_EQ(b.plc_length, b.file_length) << b.name;
        for (const auto& m : b.members) {
            EXPECT_TRUE(m.error.empty()) << m.name << ": " << m.error;
            by_name[m.name] = m.value;
        }
    }
    // A name the snapshot lacks is looked up as null, which equals none of the wanted values, so
    // it fails with its name.
    for (const auto& [name, want] : values) EXPECT_EQ(by_name[name], want) << name;

    // The exit codes of compare are 0 for equal, 1 for differences and 2 for arguments it cannot
    // use.
    auto start = run_cli(with_layout({"compare", file, "--start-values"}));
    EXPECT_EQ(start.code, 0) << start.out << start.err;

    // One member in each DB and three different types: a Real, a String and a Bool.
    auto wrote = run_cli(with_layout({"write", "--host", "127.0.0.1", "--port", port, "\"Motor\".drive.speed=12.5",
                                      "\"Recipes\".recipe[2].name=hot", "\"Line\".jam=true"}));
    ASSERT_EQ(wrote.code, 0) << wrote.err;
    // No layout is given: the snapshot holds each member's address and type, which is enough to
    // read the PLC again.
    auto diff = run_cli({"compare", file, "--host", "127.0.0.1", "--port", port, "--json"});
    EXPECT_EQ(diff.code, 1) << diff.err;
    const auto d = Json::parse(diff.out)["differences"];
    EXPECT_EQ(d, Json::parse(R"([
        {"kind": "value", "name": "\"Motor\".drive.speed", "address": "DB5.DBD0", "a": 1450.5, "b": 12.5},
        {"kind": "value", "name": "\"Recipes\".recipe[2].name", "address": "DB6.DBB24", "a": "mix", "b": "hot"},
        {"kind": "value", "name": "\"Line\".jam", "address": "DB7.DBX0.2", "a": false, "b": true}
    ])"));

    // Without --yes a restore stops with code 2. That it wrote nothing shows below, where all
    // three members still have to be put back.
    auto unconfirmed = run_cli({"restore", file, "--host", "127.0.0.1", "--port", port});
    EXPECT_EQ(unconfirmed.code, 2);

    // Started only now, so the snapshot and the writes above are not in its counts.
    JobCounter proxy(std::uint16_t(std::stoi(port)));
    auto restored = run_cli({"restore", file, "--host", "127.0.0.1", "--port", proxy.port(), "--yes", "--json"});
    ASSERT_EQ(restored.code, 0) << restored.out << restored.err;
    const auto r = Json::parse(restored.out);
    EXPECT_EQ(r["writes"].size(), 3u) << r.dump();
    for (const auto& w : r["writes"]) EXPECT_TRUE(w["verified"].get<bool>()) << w.dump();
    // The other 24 of the 27 members already hold the file's value and are not written.
    EXPECT_EQ(r["unchanged"], 24);
    // Only the three that differ are written: the string's header is read first, then one write each.
    EXPECT_EQ(proxy.jobs(0x05), 3u);

    auto after = run_cli({"compare", file, "--host", "127.0.0.1", "--port", port});
    EXPECT_EQ(after.code, 0) << after.out << after.err;
}

TEST_F(CliSnapshot, AnotherCpuIsRefusedWithoutForceAndNothingIsWritten) {
    const auto file = folder + "/before.json";
    ASSERT_EQ(run_cli(with_layout({"snapshot", "--host", "127.0.0.1", "--port", port, "--out", file})).code, 0);
    auto j = Json::parse(read_text(file));
    // The file is changed, not the simulator, which makes the same PLC look like another CPU.
    j["plc"]["identity"]["serial_number"] = "S V-OTHER0001";
    write_text(file, j.dump());
    // Leaves something to restore; with no difference, zero write jobs would prove nothing about
    // the refusal.
    ASSERT_EQ(run_cli(with_layout({"write", "--host", "127.0.0.1", "--port", port, "\"Motor\".count=7"})).code, 0);

    JobCounter proxy(std::uint16_t(std::stoi(port)));
    auto refused = run_cli({"restore", file, "--host", "127.0.0.1", "--port", proxy.port(), "--yes"});
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.out.find("Not restored, nothing written: another CPU: serial number "), std::string::npos) << refused.out;
    EXPECT_EQ(proxy.jobs(0x05), 0u);

    auto forced = run_cli({"restore", file, "--host", "127.0.0.1", "--port", proxy.port(), "--yes", "--force"});
    EXPECT_EQ(forced.code, 0) << forced.out << forced.err;
    // Counted since the proxy started: none from the refused run and one from this, for
    // "Motor".count.
    EXPECT_EQ(proxy.jobs(0x05), 1u);
}

TEST_F(CliSnapshot, ALinkLostMidRestoreTellsWhatWasWrittenAndWhatWasNot) {
    const auto file = folder + "/before.json";
    ASSERT_EQ(run_cli(with_layout({"snapshot", "--host", "127.0.0.1", "--port", port, "--out", file})).code, 0);
    // One change in each DB. The restore goes through them in DB order: count, then active, then
    // jam.
    ASSERT_EQ(run_cli(with_layout({"write", "--host", "127.0.0.1", "--port", port, "\"Motor\".count=7",
                                   "\"Recipes\".active=9", "\"Line\".jam=true"}))
                  .code,
              0);

    // Lets the write of count through and closes the link in place of the write of active.
    JobCounter proxy(std::uint16_t(std::stoi(port)), 1);
    auto cut = run_cli({"restore", file, "--host", "127.0.0.1", "--port", proxy.port(), "--yes"});
    EXPECT_EQ(cut.code, 1) << cut.out << cut.err;
    // The write was answered, but the link was gone before the value could be read back.
    EXPECT_NE(cut.out.find("wrote \"Motor\".count (DB5.DBD10) = 100000, not read back\n"), std::string::npos) << cut.out;
    // The write the link went with may have reached the PLC: it is neither written nor not.
    EXPECT_NE(cut.out.find("perhaps written \"Recipes\".active (DB6.DBW0) = 2: "), std::string::npos) << cut.out;
    EXPECT_NE(cut.out.find("not written \"Line\".jam (DB7.DBX0.2) = false: not sent: the link was lost\n"),
              std::string::npos)
        << cut.out;
    // 24 unchanged and the three members above make up the 27.
    EXPECT_NE(cut.out.find("Wrote 1, verified 0, unchanged 24, refused 0\nThe link was lost: "), std::string::npos) << cut.out;

    // Run again, it writes what still differs.
    auto again = run_cli({"restore", file, "--host", "127.0.0.1", "--port", port, "--yes", "--json"});
    EXPECT_EQ(again.code, 0) << again.out << again.err;
    const auto r = Json::parse(again.out);
    // active and jam. count already has its value from the first run, and the proxy never passed
    // on the write of active.
    EXPECT_EQ(r["writes"].size(), 2u) << r.dump();
    EXPECT_TRUE(r["link_error"].is_null());
}

TEST_F(CliSnapshot, BadArgumentsExitTwoBeforeAnyTraffic) {
    const auto file = folder + "/s.json";
    // Valid JSON but no snapshot, so the fourth case is turned down for what the file holds and
    // not for its arguments.
    write_text(file, "{}");
    // The last case has all its arguments in order, but "Pump" is none of the DBs in the files.
    const std::vector<std::vector<std::string>> cases = {
        {"compare", file},                                                  // one side
        {"compare", file, file, "--start-values", "--layout", plant},       // three
        {"compare", file, "--start-values"},                                // start values without files
        {"compare", file, file},                                            // not a snapshot
        {"snapshot", "--host", "127.0.0.1", "--port", port, "--out", file}, // no files
        with_layout({"snapshot", "--host", "127.0.0.1", "--port", port, "--only", "Pump", "--out", file}),
    };
    // The first argument and their number tell which case failed, as several share a command.
    for (const auto& args : cases) {
        auto r = run_cli(args);
        EXPECT_EQ(r.code, 2) << args[0] << " " << args.size() << ": " << r.out << r.err;
    }
}

}  // namespace
}  // namespace backend_test
