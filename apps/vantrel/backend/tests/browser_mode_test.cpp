// vantrel-cli serve over real HTTP: token, Host and Origin checks, a command
// round trip and "sim-log" arriving on the event stream.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "harness.hpp"

extern char** environ;

namespace backend_test {
namespace {

using namespace std::chrono_literals;

// One vantrel-cli process and the address it printed.
class ServeProcess {
public:
    // With capture_stderr, what the process writes to stderr comes down the same pipe.
    explicit ServeProcess(std::vector<std::string> extra = {}, bool capture_stderr = false) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        if (capture_stderr) posix_spawn_file_actions_adddup2(&fa, out[1], 2);
        std::vector<std::string> args = {VANTREL_CLI, "serve", "--port", "0", "--ui-dir", "/nonexistent-ui"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, VANTREL_CLI, &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(out[1]);
        out_ = out[0];
        // The first line: "Serving on http://127.0.0.1:<port>/?token=<token>".
        // Lines before it (stderr's, when captured) are passed over.
        std::string line;
        for (;;) {
            line.clear();
            char c;
            bool got = false;
            while (::read(out_, &c, 1) == 1) {
                got = true;
                if (c == '\n') break;
                line += c;
            }
            if (!got || line.find("Serving on") != std::string::npos) break;
        }
        first_line_ = line;
        const auto host = line.find("http://127.0.0.1:");
        const auto tok = line.find("/?token=");
        if (host == std::string::npos || tok == std::string::npos) return;
        port_ = std::stoi(line.substr(host + 17, tok - host - 17));
        token_ = line.substr(tok + 8);
    }
    ~ServeProcess() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGTERM);
            wait_exit();
        }
        if (out_ >= 0) ::close(out_);
    }
    int wait_exit() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void terminate() { ::kill(pid_, SIGTERM); }
    // Everything printed after the first line, up to the process's end.
    std::string rest() {
        std::string all;
        char buf[4096];
        for (;;) {
            const auto n = ::read(out_, buf, sizeof buf);
            if (n <= 0) return all;
            all.append(buf, std::size_t(n));
        }
    }

    int port() const { return port_; }
    const std::string& token() const { return token_; }
    const std::string& first_line() const { return first_line_; }
    httplib::Client client() const {
        httplib::Client c("127.0.0.1", port_);
        c.set_read_timeout(10, 0);
        return c;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int port_ = 0;
    bool exited_ = false;
    std::string token_, first_line_;
};

std::string invoke_body(const std::string& cmd, const Json& args) { return Json{{"cmd", cmd}, {"args", args}}.dump(); }

TEST(BrowserMode, TokenHostAndOriginDecide) {
    ServeProcess serve;
    ASSERT_EQ(serve.token().size(), 64u) << serve.first_line();
    auto c = serve.client();
    const std::string body = invoke_body("list_devices", Json::object());
    const httplib::Headers good = {{"Authorization", "Bearer " + serve.token()}};
    const std::string self = "http://127.0.0.1:" + std::to_string(serve.port());

    auto r = c.Post("/api/invoke", good, body, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(Json::parse(r->body), Json::parse(R"({"ok": []})"));

    const struct {
        const char* name;
        httplib::Headers headers;
        int status;
    } refused[] = {
        {"no token", {}, 401},
        {"wrong token", {{"Authorization", "Bearer " + std::string(64, '0')}}, 401},
        {"token without scheme", {{"Authorization", serve.token()}}, 401},
        {"foreign origin", {{"Authorization", "Bearer " + serve.token()}, {"Origin", "http://evil.example"}}, 403},
        {"foreign host", {{"Authorization", "Bearer " + serve.token()}, {"Host", "evil.example:80"}}, 403},
    };
    for (const auto& x : refused) {
        SCOPED_TRACE(x.name);
        auto rr = c.Post("/api/invoke", x.headers, body, "application/json");
        ASSERT_TRUE(rr);
        EXPECT_EQ(rr->status, x.status);
        EXPECT_EQ(rr->body.find("\"ok\""), std::string::npos);
    }
    // The page's own origin is welcome.
    auto same = c.Post("/api/invoke", {{"Authorization", "Bearer " + serve.token()}, {"Origin", self}}, body,
                       "application/json");
    ASSERT_TRUE(same);
    EXPECT_EQ(same->status, 200);

    auto events = c.Get("/api/events?token=wrong");
    ASSERT_TRUE(events);
    EXPECT_EQ(events->status, 401);

    auto page = c.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("<html"), std::string::npos);

    // Command errors come back as texts; a body that is not a call is refused.
    auto unknown = c.Post("/api/invoke", good, invoke_body("nope", Json::object()), "application/json");
    EXPECT_EQ(Json::parse(unknown->body), Json::parse(R"({"err": "Command nope not found"})"));
    auto garbage = c.Post("/api/invoke", good, "\xff{", "application/json");
    EXPECT_EQ(garbage->status, 400);

    serve.terminate();
    EXPECT_EQ(serve.wait_exit(), 0);
}

TEST(BrowserMode, TheTokenAppearsOnlyInTheStartLine) {
    ServeProcess serve({}, true);
    ASSERT_EQ(serve.token().size(), 64u) << serve.first_line();
    auto c = serve.client();
    const auto good = "Bearer " + serve.token();
    c.Post("/api/invoke", {{"Authorization", good}}, invoke_body("list_devices", Json::object()), "application/json");
    c.Post("/api/invoke", {{"Authorization", good}}, invoke_body("no_such_command", Json::object()), "application/json");
    c.Post("/api/invoke", {{"Authorization", "Bearer " + std::string(64, 'f')}}, invoke_body("list_devices", Json::object()),
           "application/json");
    c.Get("/api/events?token=" + std::string(64, 'e'));
    serve.terminate();
    serve.wait_exit();
    const auto printed = serve.rest();
    EXPECT_EQ(printed.find(serve.token()), std::string::npos) << printed;
}

// "device-state" rides the same stream as "sim-log".
TEST(BrowserMode, SimLogAndDeviceStatesArriveOnTheEventStream) {
    ServeProcess serve;
    ASSERT_GT(serve.port(), 0) << serve.first_line();
    std::mutex m;
    std::string received;
    std::atomic<bool> connected{false};
    std::thread reader([&] {
        auto c = serve.client();
        c.Get("/api/events?token=" + serve.token(), [&](const char* data, std::size_t n) {
            std::lock_guard lk(m);
            received.append(data, n);
            if (received.find(": connected") != std::string::npos) connected = true;
            return received.find("Simulator stopped") == std::string::npos;
        });
    });
    for (int i = 0; i < 500 && !connected; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(connected);

    auto c = serve.client();
    const httplib::Headers auth = {{"Authorization", "Bearer " + serve.token()}};
    auto started = c.Post("/api/invoke", auth, invoke_body("sim_start", {{"points", Json::array()}, {"port", 0}}),
                          "application/json");
    ASSERT_TRUE(started);
    const auto port = Json::parse(started->body)["ok"]["port"].get<int>();

    // The browser's own download path: the block comes back as Base64.
    c.Post("/api/invoke", auth,
           invoke_body("connect", {{"deviceId", "d"}, {"config", {{"host", "127.0.0.1"}, {"port", port}}}}),
           "application/json");
    auto block = c.Post("/api/invoke", auth,
                        invoke_body("upload_block", {{"deviceId", "d"}, {"blockType", "DB"}, {"blockNumber", 1}}),
                        "application/json");
    EXPECT_EQ(Json::parse(block->body), Json::parse(R"({"ok": "U0lNNy1TSU1VTEFURUQtQkxPQ0s="})"));

    c.Post("/api/invoke", auth, invoke_body("sim_stop", Json::object()), "application/json");
    reader.join();
    std::lock_guard lk(m);
    const std::string expected = "event: sim-log\ndata: {\"level\":\"info\",\"message\":\"Simulator listening on 0.0.0.0:" +
                                 std::to_string(port) + " (0 points)\"}\n\n";
    EXPECT_NE(received.find(expected), std::string::npos) << received;
    EXPECT_NE(received.find("\"message\":\"Simulator stopped\""), std::string::npos) << received;
    for (const char* state : {"connecting", "connected"})
        EXPECT_NE(received.find(std::string("event: device-state\ndata: {\"deviceId\":\"d\",\"state\":\"") + state + "\""),
                  std::string::npos)
            << received;
}

TEST(BrowserMode, NonLoopbackNeedsTheFlag) {
    ServeProcess serve({"--bind", "0.0.0.0"});
    EXPECT_EQ(serve.port(), 0);
    EXPECT_EQ(serve.wait_exit(), 2);
}

}  // namespace
}  // namespace backend_test
