// The kind a failure reaches the caller with: the page picks its hint by it, so a file
// that cannot be written, a broker nobody runs or a device not connected must never
// arrive as the caller's bad input.
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "harness.hpp"
#include "vantrel/block_file.hpp"

namespace backend_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A loopback port nothing listens on once this returns.
int closed_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

class ErrorKinds : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vantrel-kinds-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
        // A plain file where a folder is expected: no folder can be made under it, whoever runs the test.
        std::ofstream(dir / "file") << "x";
        ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
        auto started = ok(call(backend, "sim_start", {{"points", Json::parse(R"([
            {"address": "DB1.DBD0", "data_type": "Real", "value": 12.5}])")}, {"port", 0}, {"bindAddress", "127.0.0.1"}}));
        ok(call(backend, "connect", {{"deviceId", "PLC-1"}, {"config", {{"host", "127.0.0.1"}, {"port", started["port"]}}}}));
    }
    void TearDown() override {
        ok(call(backend, "sim_stop"));
        ::unsetenv("XDG_DATA_HOME");
        fs::remove_all(dir);
    }
    const Json tags = Json::parse(R"([{"address": "DB1.DBD0", "data_type": "Real", "name": "speed"}])");
    vantrel::Backend backend{nullptr};
    fs::path dir;
};

TEST_F(ErrorKinds, EachFailureReachesTheCallerWithItsKind) {
    // A recording whose export goes nowhere: made and stopped first, in the usual folder.
    ok(call(backend, "record_start", {{"deviceId", "PLC-1"}, {"tags", tags}, {"intervalMs", 50}}));
    std::this_thread::sleep_for(200ms);
    ok(call(backend, "record_stop", {{"deviceId", "PLC-1"}}));
    const auto files = ok(call(backend, "record_list"));
    ASSERT_EQ(files.size(), 1u) << files.dump();
    const std::string recording = files[0]["file"];
    const std::string nowhere = (dir / "file" / "out").string();

    const struct {
        const char* name;
        const char* command;
        Json args;
        const char* kind;
    } cases[] = {
        {"an export written into a missing folder", "record_export", {{"file", recording}, {"filePath", nowhere + ".csv"}},
         "file_access"},
        {"a read of a device not connected", "read_tags", {{"deviceId", "PLC-2"}, {"tags", tags}}, "not_connected"},
        {"a recording of a device not connected", "record_start", {{"deviceId", "PLC-2"}, {"tags", tags}}, "not_connected"},
        {"a block of a device not connected", "upload_block_to_file",
         {{"deviceId", "PLC-2"}, {"blockType", "DB"}, {"blockNumber", 1}, {"filePath", (dir / "b.bin").string()}},
         "not_connected"},
        {"a block the PLC does not have", "upload_block_to_file",
         {{"deviceId", "PLC-1"}, {"blockType", "DB"}, {"blockNumber", 77}, {"filePath", (dir / "b.bin").string()}},
         "not_found"},
        {"an interval out of range", "record_start", {{"deviceId", "PLC-1"}, {"tags", tags}, {"intervalMs", 1}},
         "bad_input"},
        {"an unknown command", "no_such_command", Json::object(), "bad_input"},
    };
    for (const auto& c : cases) {
        const auto r = call(backend, c.command, c.args);
        EXPECT_EQ(kind(r), c.kind) << c.name << ": " << (r ? r->dump() : r.error().text);
    }

    // The recordings folder cannot be made: the start fails for the file, not for its arguments.
    ::setenv("XDG_DATA_HOME", (dir / "file").c_str(), 1);
    const auto r = call(backend, "record_start", {{"deviceId", "PLC-1"}, {"tags", tags}});
    EXPECT_EQ(kind(r), "file_access") << (r ? r->dump() : r.error().text);
}

TEST(ErrorKindsOfFiles, AFullDiskIsToldByTheSystemsOwnWords) {
    EXPECT_EQ(vantrel::file_error("", vantrel::os_error_text(ENOSPC)).kind, vantrel::ErrorKind::DiskFull);
    EXPECT_EQ(vantrel::file_error("", vantrel::os_error_text(EACCES)).kind, vantrel::ErrorKind::FileAccess);
}

#ifdef VANTREL_HAS_MQTT
TEST_F(ErrorKinds, ABrokerNobodyRunsIsTheBrokersFailure) {
    // A port nothing listens on: refused at once, or reported by the running publishing's status.
    const int port = closed_port();
    const Json broker = {{"url", "mqtt://127.0.0.1:" + std::to_string(port)}, {"topic", "plant"}};
    const auto r = call(backend, "publish_start", {{"deviceId", "PLC-1"}, {"broker", broker}, {"tags", tags}});
    if (!r) {
        EXPECT_EQ(kind(r), "broker") << r.error().text;
        return;
    }
    Json status;
    for (int i = 0; i < 50; ++i) {
        status = ok(call(backend, "publish_status", {{"deviceId", "PLC-1"}}));
        if (status.is_object() && status.value("kind", Json()).is_string()) break;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(status.value("kind", Json()), "broker") << status.dump();
    ok(call(backend, "publish_stop", {{"deviceId", "PLC-1"}}));
}
#endif
}  // namespace
}  // namespace backend_test
