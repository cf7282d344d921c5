// The updater against an update server on loopback, with keys and signatures
// made by the minisign program itself.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <variant>

#include "loopback_http_server.hpp"
#include "updater.hpp"

namespace vantrel::shell {
namespace {

namespace fs = std::filesystem;
using test::LoopbackHttpServer;
using test::Route;

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_text(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

// Runs a program without a shell; true when it exits with 0.
bool run_program(std::vector<std::string> args) {
    // The child either becomes the program or leaves with 127, so it cannot return into the tests
    // and run them twice.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // minisign talks on stdout; the test only needs its exit status.
        if (const int null = ::open("/dev/null", O_WRONLY); null >= 0) ::dup2(null, 1);
        // The pointers refer to the strings in args, which stay alive until execv replaces the
        // process. execv needs the null pointer at the end and does not search PATH, so the first
        // argument must be a path.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A program ended by a signal has no exit status and counts as failed.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Packs 3 bytes into 24 bits and writes them as four groups of 6, with '=' for groups that have no
// input. For "hi", v is 0x686900 and the groups are 26, 6 and 36, which gives "aGk=".
std::string base64(const std::string& s) {
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < s.size(); i += 3) {
        // The cast stops bytes above 127 from becoming negative and setting the upper bits of v.
        unsigned v = static_cast<unsigned char>(s[i]) << 16;
        if (i + 1 < s.size()) v |= static_cast<unsigned char>(s[i + 1]) << 8;
        if (i + 2 < s.size()) v |= static_cast<unsigned char>(s[i + 2]);
        out += a[v >> 18 & 63];
        out += a[v >> 12 & 63];
        out += i + 1 < s.size() ? a[v >> 6 & 63] : '=';
        out += i + 2 < s.size() ? a[v & 63] : '=';
    }
    return out;
}

// Events as the page would see them.
struct Started {
    std::optional<std::uint64_t> total;
};
struct Progress {
    std::size_t chunk;
};
struct Finished {};
using Event = std::variant<Started, Progress, Finished>;

// Gives each test its own server, folder, key pair and installed executable at version 1.3.0. A
// test first sets the update answer with offer and the download with a route for /release, then
// calls install and looks at the events and the folder.
class UpdaterEndToEnd : public ::testing::Test {
public:
    void SetUp() override {
        minisign_ = VANTREL_TEST_MINISIGN;
        // Skipping returns from SetUp at once and leaves dir_ empty, a state that TearDown has to
        // handle.
        if (minisign_.empty()) GTEST_SKIP() << "minisign is not installed";
        // The process id and the test name keep parallel runs apart; a folder left by an earlier
        // run with the same id is removed first.
        dir_ = fs::temp_directory_path() / ("vantrel-updater-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "bin");
        // -W makes a key without a password, so minisign does not stop to ask for one here or when
        // signing.
        ASSERT_TRUE(run_program({minisign_, "-G", "-W", "-p", (dir_ / "key.pub").string(), "-s",
                                 (dir_ / "key.sec").string()}));
        installed_ = dir_ / "bin" / "vantrel";
        write_text(installed_, kOld);
        ::chmod(installed_.c_str(), 0755);
        // Large enough to arrive in several pieces.
        release_ = "#!/bin/sh\necho 1.4.0\n" + std::string(20000, '#') + "\n";
        // The key is passed as the Base64 of the whole key file. The server is a member and
        // already listens before SetUp runs, so its address is known here.
        config_ = {server_.base_url() + "/update/{{target}}/{{arch}}/{{current_version}}",
                   base64(read_text(dir_ / "key.pub")), "1.3.0", "linux", "x86_64"};
    }
    void TearDown() override {
        // dir_ is empty when SetUp skipped, and then there is nothing to remove.
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    // The minisign signature of content, Base64-wrapped as the update answer carries it.
    std::string sign(const std::string& content, bool legacy = false) {
        const auto file = dir_ / "to-sign";
        write_text(file, content);
        std::vector<std::string> args{minisign_, "-S", "-s", (dir_ / "key.sec").string(), "-m", file.string(),
                                      "-x", (dir_ / "to-sign.minisig").string(), "-t", "release"};
        // Position 2 is right after -S, so -l joins the options and asks for the legacy signature.
        if (legacy) args.insert(args.begin() + 2, "-l");
        EXPECT_TRUE(run_program(args));
        return base64(read_text(dir_ / "to-sign.minisig"));
    }

    void offer(const std::string& version, const std::string& signature) {
        // This path is what the template in config_ gives for linux, x86_64 and 1.3.0; the two
        // must change together. A second call replaces the earlier answer.
        server_.route("/update/linux/x86_64/1.3.0",
                      {200,
                       R"({"version":")" + version + R"(","url":")" + server_.base_url() + R"(/release","signature":")" +
                           signature + R"(","notes":"Better trends","pub_date":"2026-12-01T00:00:00Z"})",
                       "application/json"});
    }

    std::expected<void, std::string> install(std::vector<Event>& events) {
        const auto offered = check_for_update(config_);
        // No expected error in the refusal tests starts with this text, so a check that fails
        // early cannot pass for the refusal being tested.
        if (!offered || !*offered) return std::unexpected(std::string("no offer"));
        return download_and_install(config_, **offered, installed_,
                                    {[&](std::optional<std::uint64_t> t) { events.push_back(Started{t}); },
                                     [&](std::size_t n) { events.push_back(Progress{n}); },
                                     [&] { events.push_back(Finished{}); }});
    }

    // Nothing but the executable in its folder: no temporary file left behind.
    void expect_installed(const std::string& content) {
        EXPECT_EQ(read_text(installed_), content);
        std::size_t files = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_ / "bin")) ++files;
        EXPECT_EQ(files, 1u);
    }

    static constexpr const char* kOld = "#!/bin/sh\necho 1.3.0\n";
    LoopbackHttpServer server_;
    std::string minisign_;
    fs::path dir_;
    fs::path installed_;
    std::string release_;
    UpdaterConfig config_;
};

TEST_F(UpdaterEndToEnd, NoContentMeansNoUpdate) {
    server_.route("/update/linux/x86_64/1.3.0", {204, ""});
    const auto offered = check_for_update(config_);
    ASSERT_TRUE(offered) << offered.error();
    EXPECT_FALSE(offered->has_value());
    // Exactly one request, to the filled address, so this also proves that the placeholders
    // reached the server with the right values.
    EXPECT_EQ(server_.requested_paths(), std::vector<std::string>{"/update/linux/x86_64/1.3.0"});
}

TEST_F(UpdaterEndToEnd, SameOrOlderVersionIsIgnored) {
    // A pre-release comes before its release, so 1.3.0-rc.1 is older than the installed 1.3.0. The
    // signatures are good, which leaves the version as the only reason for not offering it.
    for (const char* version : {"1.2.0", "1.3.0", "1.3.0-rc.1"}) {
        offer(version, sign(release_));
        const auto offered = check_for_update(config_);
        ASSERT_TRUE(offered) << offered.error();
        EXPECT_FALSE(offered->has_value()) << version;
    }
}

TEST_F(UpdaterEndToEnd, NewerVersionInstallsWithProgressInOrder) {
    for (const bool legacy : {false, true}) {
        // Puts the old version back for the second round; without it that round would begin with
        // the new content in place and prove nothing.
        write_text(installed_, kOld);
        offer("1.4.0", sign(release_, legacy));
        // The release has 20022 bytes, so it is sent as four pieces of 4096 and one of 3638.
        server_.route("/release", {200, release_, "application/octet-stream", true, std::string::npos, 4096});
        std::vector<Event> events;
        const auto done = install(events);
        ASSERT_TRUE(done) << done.error();
        // The start, at least two progress events and the end, which shows that progress is
        // reported during the download and not once for the whole.
        ASSERT_GE(events.size(), 4u);
        ASSERT_TRUE(std::holds_alternative<Started>(events.front()));
        EXPECT_EQ(std::get<Started>(events.front()).total, release_.size());
        ASSERT_TRUE(std::holds_alternative<Finished>(events.back()));
        std::size_t received = 0;
        // Leaves out the first and the last event, which were checked above; what lies between
        // must be progress only.
        for (std::size_t i = 1; i + 1 < events.size(); ++i) {
            ASSERT_TRUE(std::holds_alternative<Progress>(events[i])) << "event " << i;
            received += std::get<Progress>(events[i]).chunk;
        }
        EXPECT_EQ(received, release_.size());
        expect_installed(release_);
        struct stat st {};
        ::stat(installed_.c_str(), &st);
        // The new file must stay executable, or the restart after an update would fail.
        EXPECT_EQ(st.st_mode & 0777, 0755u) << (legacy ? "legacy" : "prehashed");
    }
}

TEST_F(UpdaterEndToEnd, DownloadWithoutLengthStartsWithoutTotal) {
    offer("1.4.0", sign(release_));
    server_.route("/release", {200, release_, "application/octet-stream", false});
    std::vector<Event> events;
    ASSERT_TRUE(install(events));
    ASSERT_FALSE(events.empty());
    // The start is still reported, but without a total, since the client learns the size only when
    // the connection closes.
    EXPECT_FALSE(std::get<Started>(events.front()).total.has_value());
    expect_installed(release_);
}

// arrange prepares the server for one case. Only the start of the error is compared, because the
// rest can vary, such as the ids of freshly made keys.
struct RefusedCase {
    const char* name;
    std::function<void(UpdaterEndToEnd&)> arrange;
    const char* error_start;
};

TEST_F(UpdaterEndToEnd, NothingIsInstalledUnlessTheSignatureVerifies) {
    // The cases share one server and one folder and run in this order. The last one replaces the
    // key files, so a case added after it would sign with a key that config_ does not expect.
    const RefusedCase cases[] = {
        {"signed other bytes",
         [](UpdaterEndToEnd& t) {
             t.offer("1.4.0", t.sign(t.release_ + "tampered"));
             t.server_.route("/release", {200, t.release_});
         },
         "Signature verification failed"},
        {"download cut short",
         [](UpdaterEndToEnd& t) {
             t.offer("1.4.0", t.sign(t.release_));
             // The header promises all 20022 bytes, but the connection closes after 5000.
             t.server_.route("/release", {200, t.release_, "application/octet-stream", true, 5000});
         },
         "Download failed: "},
        {"download missing",
         [](UpdaterEndToEnd& t) {
             t.offer("1.4.0", t.sign(t.release_));
             t.server_.route("/release", {404, "gone"});
         },
         "Download failed: HTTP 404"},
        {"signed by another key",
         [](UpdaterEndToEnd& t) {
             // -f lets minisign overwrite the existing pair. config_ still holds the first public
             // key, so the new signature is good in itself but comes from the wrong key.
             ASSERT_TRUE(run_program({t.minisign_, "-G", "-W", "-f", "-p", (t.dir_ / "key.pub").string(), "-s",
                                      (t.dir_ / "key.sec").string()}));
             t.offer("1.4.0", t.sign(t.release_));
             t.server_.route("/release", {200, t.release_});
         },
         "Signature made with key "},
    };
    for (const auto& c : cases) {
        c.arrange(*this);
        std::vector<Event> events;
        const auto done = install(events);
        ASSERT_FALSE(done) << c.name;
        EXPECT_TRUE(done.error().starts_with(c.error_start)) << c.name << ": " << done.error();
        // Checked after every case: the old content is intact, and the failed attempt left no
        // other file beside it.
        expect_installed(kOld);
    }
}

TEST_F(UpdaterEndToEnd, UnreachableServerIsAnErrorNotAnOffer) {
    // Nothing normally listens on port 1, so the connection is refused at once and the test does
    // not wait for a timeout.
    config_.endpoint = "http://127.0.0.1:1/update/{{target}}/{{arch}}/{{current_version}}";
    EXPECT_FALSE(check_for_update(config_));
    config_.endpoint = "http://updates.example/update";  // plain HTTP off loopback: refused before any traffic
    const auto r = check_for_update(config_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Update address must use HTTPS: http://updates.example/update");
}

}  // namespace
}  // namespace vantrel::shell
