// vantrel-cli serve over real HTTP: token, Host and Origin checks, a command
// round trip and "sim-log" arriving on the event stream.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "harness.hpp"

// Runs the command-line program's serve mode as a child process and talks to it over loopback.
// ServeProcess starts it, takes the port and token from its start line and stops it again. The
// port is chosen by the child, so that line has to be read before any request can be made.
// Ordinary requests go through an httplib client; RawHttp sends exact bytes for slow, idle or
// malformed ones. Each test has a process of its own, and several print measured times beside
// their checks.
extern char** environ;

namespace backend_test {
namespace {

using namespace std::chrono_literals;

// One vantrel-cli process and the address it printed.
class ServeProcess {
public:
    // With capture_stderr, what the process writes to stderr comes down the same pipe.
    // extra_env entries are added to the environment of the process.
    explicit ServeProcess(std::vector<std::string> extra = {}, bool capture_stderr = false,
                          std::vector<std::string> extra_env = {}) {
        // Both ends carry close-on-exec, so the child does not inherit them under these numbers.
        // The copies that adddup2 makes on 1 and 2 lack the flag and stay open in the child.
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        if (capture_stderr) posix_spawn_file_actions_adddup2(&fa, out[1], 2);
        // Port 0 takes any free port, which keeps test runs from colliding. The strings live in
        // args, and argv below merely points into them.
        std::vector<std::string> args = {VANTREL_CLI, "serve", "--port", "0", "--ui-dir", "/nonexistent-ui"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        // The pointers are collected only once args is complete, because a later insert could move
        // the strings.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // The extra entries stand before the inherited ones, so a lookup that takes the first
        // match finds them even if the same name is already set.
        std::vector<std::string> env_text(extra_env);
        for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
        std::vector<char*> env;
        for (auto& e : env_text) env.push_back(e.data());
        env.push_back(nullptr);
        // posix_spawn returns an error number and not -1. A pid_ of -1 then tells the destructor
        // that there is nothing to stop.
        if (::posix_spawn(&pid_, VANTREL_CLI, &fa, nullptr, argv.data(), env.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(out[1]);
        // The parent's copy of the write end is closed by now. If it stayed open, the reads here
        // and in rest would never see the end of the pipe after the child has gone.
        out_ = out[0];
        // The first line: "Serving on http://127.0.0.1:<port>/?token=<token>".
        // Lines before it (stderr's, when captured) are passed over.
        std::string line;
        // Ends with the start line or with the end of the pipe. An empty line sets got through its
        // newline and is passed over, while got stays false only when nothing could be read.
        for (;;) {
            line.clear();
            char c;
            bool got = false;
            // One byte at a time, so that nothing after the newline is taken from the pipe; rest
            // returns it later.
            while (::read(out_, &c, 1) == 1) {
                got = true;
                if (c == '\n') break;
                line += c;
            }
            if (!got || line.find("Serving on") != std::string::npos) break;
        }
        // Kept even when it is not the expected line, so that a failed start can show what was
        // printed instead.
        first_line_ = line;
        const auto host = line.find("http://127.0.0.1:");
        const auto tok = line.find("/?token=");
        // Leaves the port at 0 and the token empty, which is how the tests recognise a server that
        // did not start.
        if (host == std::string::npos || tok == std::string::npos) return;
        port_ = std::stoi(line.substr(host + 17, tok - host - 17));
        token_ = line.substr(tok + 8);
    }
    // Once the process has been waited for, its number may belong to another one, so exited_ keeps
    // the signal from being sent.
    ~ServeProcess() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGTERM);
            wait_exit();
        }
        if (out_ >= 0) ::close(out_);
    }
    // Blocks until the process ends, so it needs a process that ends by itself or has been told
    // to. Call it once: the first call collects the status, and a second would find none.
    int wait_exit() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        exited_ = true;
        // A process killed by a signal has no exit code and gives -1, so an expected 0 also shows
        // that SIGTERM was handled.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Only sends the signal. A wait has to follow before the exit code is known.
    void terminate() { ::kill(pid_, SIGTERM); }
    // The exit code, or -1 if the process is still running after limit.
    int wait_exit_within(std::chrono::milliseconds limit) {
        // The steady clock keeps a change of the system time from stretching or cutting the limit.
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(10ms);
        }
        // exited_ stays false here, so the destructor still signals the process and waits for it.
        // An end by signal within the limit gives -1 as well.
        return -1;
    }
    // Everything printed after the first line, up to the process's end.
    std::string rest() {
        // Reads until the child's end of the pipe is closed, so it would block on a process that
        // keeps running.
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
    // Every call makes a client of its own, which lets threads work without sharing one. The 10 s
    // read limit turns a missing answer into a failed request instead of a hang.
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
    // A start that failed leaves the token empty, so the test stops here and shows the line that
    // was printed.
    ASSERT_EQ(serve.token().size(), 64u) << serve.first_line();
    auto c = serve.client();
    const std::string body = invoke_body("list_devices", Json::object());
    const httplib::Headers good = {{"Authorization", "Bearer " + serve.token()}};
    const std::string self = "http://127.0.0.1:" + std::to_string(serve.port());

    auto r = c.Post("/api/invoke", good, body, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(Json::parse(r->body), Json::parse(R"({"ok": []})"));

    // A missing or wrong token gives 401. A right token with a foreign Origin or Host gives 403,
    // so the token alone does not open the door. The wrong token has the right length of 64, so
    // its content must decide.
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
        // The status alone would not show whether a command's result was still sent along.
        EXPECT_EQ(rr->body.find("\"ok\""), std::string::npos);
    }
    // The page's own origin is welcome.
    auto same = c.Post("/api/invoke", {{"Authorization", "Bearer " + serve.token()}, {"Origin", self}}, body,
                       "application/json");
    ASSERT_TRUE(same);
    EXPECT_EQ(same->status, 200);

    // The event stream takes its token from the query string, not from the Authorization header.
    auto events = c.Get("/api/events?token=wrong");
    ASSERT_TRUE(events);
    EXPECT_EQ(events->status, 401);

    // The page itself comes without a token, and there is a page even though the given UI
    // directory does not exist.
    auto page = c.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("<html"), std::string::npos);

    // Command errors come back as texts; a body that is not a call is refused.
    auto unknown = c.Post("/api/invoke", good, invoke_body("nope", Json::object()), "application/json");
    // An unknown command is a readable call, so its error comes in the body with a text and a
    // kind. The 400 below is for bytes that are no call at all: 0xff is not valid UTF-8.
    EXPECT_EQ(Json::parse(unknown->body), Json::parse(R"({"err": "Command nope not found", "kind": "bad_input"})"));
    auto garbage = c.Post("/api/invoke", good, "\xff{", "application/json");
    EXPECT_EQ(garbage->status, 400);

    serve.terminate();
    EXPECT_EQ(serve.wait_exit(), 0);
}

TEST(BrowserMode, TheTokenAppearsOnlyInTheStartLine) {
    // stderr is captured too, so anything logged there is searched as well.
    ServeProcess serve({}, true);
    ASSERT_EQ(serve.token().size(), 64u) << serve.first_line();
    auto c = serve.client();
    const auto good = "Bearer " + serve.token();
    c.Post("/api/invoke", {{"Authorization", good}}, invoke_body("list_devices", Json::object()), "application/json");
    c.Post("/api/invoke", {{"Authorization", good}}, invoke_body("no_such_command", Json::object()), "application/json");
    // Together the requests cover a good call, a failing command, a wrong header token and a wrong
    // query token, since each may be logged in its own way.
    c.Post("/api/invoke", {{"Authorization", "Bearer " + std::string(64, 'f')}}, invoke_body("list_devices", Json::object()),
           "application/json");
    c.Get("/api/events?token=" + std::string(64, 'e'));
    serve.terminate();
    serve.wait_exit();
    // rest begins after the start line, the one place where the token belongs.
    const auto printed = serve.rest();
    EXPECT_EQ(printed.find(serve.token()), std::string::npos) << printed;
}

// Counts matches that do not overlap, so "aa" occurs once in "aaa". The part must not be empty:
// the search would then find the same place forever.
std::size_t occurrences(std::string_view text, std::string_view part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// A page holds one stream: "device-state" rides it with "sim-log", and each event comes once.
TEST(BrowserMode, SimLogAndDeviceStatesArriveOnTheEventStream) {
    ServeProcess serve;
    ASSERT_GT(serve.port(), 0) << serve.first_line();
    // Guards received, which the reader thread extends. connected is atomic, so the wait below can
    // watch it without the lock.
    std::mutex m;
    std::string received;
    std::atomic<bool> connected{false};
    std::thread reader([&] {
        auto c = serve.client();
        // The receiver returns false once the simulator's last message is in, and httplib then
        // ends the request. The whole text is searched each time, because an event may arrive
        // split over two pieces.
        c.Get("/api/events?token=" + serve.token(), [&](const char* data, std::size_t n) {
            std::lock_guard lk(m);
            received.append(data, n);
            if (received.find(": connected") != std::string::npos) connected = true;
            return received.find("Simulator stopped") == std::string::npos;
        });
    });
    // The stream has to be open before the simulator starts, or its first log line could be sent
    // with nobody listening. The wait is bounded to about 5 s.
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
                        invoke_body("upload_block", {{"deviceId", "d"}, {"blockType", "OB"}, {"blockNumber", 1}}),
                        "application/json");
    // Every simulated CPU holds an OB1; a whole block opens with "pp" ("cH" in Base64).
    const auto uploaded = Json::parse(block->body);
    ASSERT_TRUE(uploaded.contains("ok") && uploaded["ok"].is_string()) << block->body;
    // Two Base64 characters carry 12 bits: all of the first "p" and the upper half of the second.
    // The next character already depends on the third byte, so the comparison ends there.
    EXPECT_EQ(uploaded["ok"].get<std::string>().substr(0, 2), "cH") << block->body;

    // Stopping the simulator produces the message the reader waits for; without it the join below
    // would have to wait for the read limit.
    c.Post("/api/invoke", auth, invoke_body("sim_stop", Json::object()), "application/json");
    reader.join();
    std::lock_guard lk(m);
    // Browser mode keeps the simulator on loopback unless served with --allow-remote.
    const std::string expected = "event: sim-log\ndata: {\"level\":\"info\",\"message\":\"Simulator listening on 127.0.0.1:" +
                                 std::to_string(port) + " (0 points)\"}\n\n";
    // The expected text is a complete frame with its closing blank line, so both the format and
    // the single delivery are checked.
    EXPECT_EQ(occurrences(received, expected), 1u) << received;
    EXPECT_EQ(occurrences(received, "\"message\":\"Simulator stopped\""), 1u) << received;
    for (const char* state : {"connecting", "connected"})
        EXPECT_EQ(occurrences(received, std::string("event: device-state\ndata: {\"device_id\":\"d\",\"state\":\"") +
                                            state + "\""),
                  1u)
            << received;
}

// A client that speaks raw bytes, for requests no browser sends.
class RawHttp {
public:
    explicit RawHttp(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(std::uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // After a failed connect fd_ is -1. send then does nothing, and receive gives "" after its
        // wait, because poll ignores a negative descriptor.
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) close();
    }
    ~RawHttp() { close(); }
    // The source is left with -1, so its destructor does not close the socket the new object owns.
    // Moving is what lets these clients sit in a growing vector. closed_ is not carried over and
    // starts as false.
    RawHttp(RawHttp&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    RawHttp(const RawHttp&) = delete;
    void send(std::string_view text) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; SIGPIPE would end the
        // whole test program. The result is ignored because a close is noticed in receive.
        if (fd_ >= 0) [[maybe_unused]] auto n = ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
    }
    // What arrives within the wait, up to the server's close; "" if nothing came.
    std::string receive(std::chrono::milliseconds wait) {
        std::string got;
        // One deadline for all reads together, so a server that sends a little at a time cannot
        // prolong the wait.
        const auto end = std::chrono::steady_clock::now() + wait;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return got;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, int(left.count())) <= 0) return got;
            char buf[4096];
            const auto n = ::recv(fd_, buf, sizeof buf, 0);
            // Zero is an orderly close and a negative result an error such as a reset; both count
            // as closed by the server.
            if (n <= 0) {
                closed_ = true;
                return got;
            }
            got.append(buf, std::size_t(n));
        }
    }
    bool closed() const { return closed_; }

private:
    void close() {
        // Puts -1 in place before closing, so a second call, as from the destructor after a failed
        // connect, does nothing.
        if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    }
    int fd_ = -1;
    bool closed_ = false;
};

// Slow, idle and streaming clients held in numbers; a good client's commands keep
// their answers, the slow ones are let go, the streams are bounded, and SIGTERM still ends it.
TEST(BrowserMode, HeldConnectionsStallNobody) {
    ServeProcess serve;
    ASSERT_GT(serve.port(), 0) << serve.first_line();
    const std::string host = "Host: 127.0.0.1:" + std::to_string(serve.port()) + "\r\n";
    const std::string stream = "GET /api/events?token=" + serve.token() + " HTTP/1.1\r\n" + host + "\r\n";
    const struct Hold {
        const char* name;
        int count;
        std::string opening;  // sent once; the trickled ones then get a byte a second
        bool trickle;
        bool let_go;          // the server must close it on its own
    } holds[] = {
        {"idle, nothing sent", 40, "", false, true},
        {"header trickled a byte a second", 40, "GET / HTTP/1.1\r\n", true, true},
        {"body announced and never sent", 20,
         "POST /api/invoke HTTP/1.1\r\n" + host + "Authorization: Bearer " + serve.token() +
             "\r\nContent-Length: 1000\r\n\r\n{\"cmd\"",
         false, true},
        {"event streams never read", 80, stream, false, false},
    };
    // Keeps the open streams beyond their round of the loop, so the stop at the end has to deal
    // with them.
    std::vector<RawHttp> all;
    for (const auto& h : holds) {
        SCOPED_TRACE(h.name);
        const auto t0 = std::chrono::steady_clock::now();
        // Lives for one round. Clients that were not moved into all are closed with it, before the
        // next kind is opened.
        std::vector<RawHttp> held;
        for (int i = 0; i < h.count; ++i) {
            held.emplace_back(serve.port());
            held.back().send(h.opening);
        }
        std::atomic<bool> trickling{h.trickle};
        // Sends to held while the main thread reads from the same sockets, so it has to be joined
        // before held is moved from or destroyed. For the kinds without a trickle the loop ends at
        // once.
        std::thread trickler([&] {
            while (trickling) {
                for (auto& c : held) c.send("X");
                std::this_thread::sleep_for(1s);
            }
        });
        auto c = serve.client();
        const httplib::Headers auth = {{"Authorization", "Bearer " + serve.token()}};
        long long worst_ms = 0;
        // Five commands, one after the other, while the whole group is held. The longest answer
        // time goes into the printed figures.
        for (int i = 0; i < 5; ++i) {
            const auto a = std::chrono::steady_clock::now();
            auto r = c.Post("/api/invoke", auth, invoke_body("list_devices", Json::object()), "application/json");
            ASSERT_TRUE(r) << "the good client got no answer";
            EXPECT_EQ(r->status, 200);
            worst_ms = std::max<long long>(
                worst_ms, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - a).count());
        }
        int closed = 0, refused = 0, streaming = 0;
        for (auto& x : held) {
            // The held clients wait side by side on the server, so the limit of 12 s does not add
            // up when all are let go at about the same time. For streams 300 ms is enough to take
            // in the status line.
            const auto got = x.receive(h.let_go ? 12s : 300ms);
            if (got.starts_with("HTTP/1.1 503")) ++refused;
            else if (got.starts_with("HTTP/1.1 200")) ++streaming;
            if (x.closed()) ++closed;
        }
        trickling = false;
        trickler.join();
        std::printf("[ figures ] %-34s x%d: good client's worst answer %lld ms; %d closed by the server after %lld ms\n",
                    h.name, h.count, worst_ms, closed,
                    (long long)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
                        .count());
        // Every client of such a group must have been closed by the server, not just some.
        if (h.let_go) EXPECT_EQ(closed, h.count);
        else {
            // Streams past the bound are told so; the rest stay open for the rest of the test.
            std::printf("[ figures ] event streams: %d open, %d refused with 503\n", streaming, refused);
            // The server keeps 64 streams, so of the 80 opened here 16 must be turned away with
            // 503.
            EXPECT_EQ(streaming, 64);
            EXPECT_EQ(refused, h.count - 64);
            for (auto& x : held) all.push_back(std::move(x));
        }
    }
    // Static paths with a NUL or another control character are refused, never served.
    for (const char* path : {"/index.html%00.js", "/a%0d%0aSet-Cookie:x", "/%2e%2e/etc/passwd"}) {
        // The paths are percent-encoded: %00 is a NUL, %0d%0a a line break and %2e%2e the two dots
        // of a parent directory. Either 400 or 404 will do, as long as nothing is served.
        RawHttp r(serve.port());
        r.send(std::string("GET ") + path + " HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n");
        const auto got = r.receive(3s);
        EXPECT_TRUE(got.starts_with("HTTP/1.1 400") || got.starts_with("HTTP/1.1 404")) << path << ": " << got;
    }
    const auto t0 = std::chrono::steady_clock::now();
    serve.terminate();
    // Bounded, so a shutdown held up by the open streams shows as -1 after 20 s and does not block
    // the test run.
    const int code = serve.wait_exit_within(20s);
    std::printf("[ figures ] SIGTERM with 64 streams open: exited after %lld ms\n",
                (long long)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
    EXPECT_EQ(code, 0);
}

// 300 clients that open a request and send its head a byte at a time, reopening when
// they are let go, hold more connections than the server keeps; the page's own requests,
// each on a new connection as a browser's may be, are all answered meanwhile.
TEST(BrowserMode, SlowHeadsDoNotLockThePageOut) {
    ServeProcess serve;
    ASSERT_GT(serve.port(), 0) << serve.first_line();
    // Optional because RawHttp cannot be built without a port. A slot starts empty and is filled
    // by the holding thread.
    std::vector<std::optional<RawHttp>> slow(300);
    std::atomic<bool> holding{true};
    const auto hold = [&] {
        while (holding) {
            for (auto& x : slow) {
                if (x) x->receive(0ms);
                if (!x || x->closed()) {
                    x.emplace(serve.port());
                    x->send("GET / HTTP/1.1\r\n");
                } else {
                    x->send("X");
                }
            }
            std::this_thread::sleep_for(200ms);
        }
    };
    std::thread holder(hold);
    std::this_thread::sleep_for(1s);  // every slot taken
    const httplib::Headers auth = {{"Authorization", "Bearer " + serve.token()}};
    int answered = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 60; ++i) {
        // A new client for each request, so none can profit from a connection opened before the
        // slots were taken.
        auto c = serve.client();
        // A connection not accepted within 2 s counts as a request without an answer.
        c.set_connection_timeout(2, 0);
        // The odd rounds fetch the page and the even ones run a command, 30 of each.
        auto r = i % 2 ? c.Get("/") : c.Post("/api/invoke", auth, invoke_body("list_devices", Json::object()), "application/json");
        // Failures are counted and not asserted, so the loop always reaches the join of the
        // holding thread.
        if (r && r->status == 200) ++answered;
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    // The holding thread works on slow by reference, so it is stopped and joined before the test
    // can end.
    holding = false;
    holder.join();
    std::printf("[ figures ] 300 slow heads: %d of the page's 60 requests answered in %lld ms\n", answered,
                (long long)took.count());
    EXPECT_EQ(answered, 60);
}

// Requests sent back to back on one connection are all answered, in order; a
// request the server cannot read gets its status and the connection is closed.
TEST(BrowserMode, RawRequestsAreAnsweredInOrderOrRefused) {
    ServeProcess serve;
    ASSERT_GT(serve.port(), 0) << serve.first_line();
    const std::string host = "Host: 127.0.0.1:" + std::to_string(serve.port()) + "\r\n";
    // Content-Length is computed from the body, so the server can tell where one request ends and
    // the next begins.
    const auto call = [&](const std::string& body) {
        return "POST /api/invoke HTTP/1.1\r\n" + host + "Authorization: Bearer " + serve.token() +
               "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    // Without "args", which a call may leave out.
    const std::string invoke = call("{\"cmd\":\"list_devices\"}");
    // After "Connection: close" the request behind it gets no answer, so two statuses are expected
    // there and not three. A body with a repeated key costs only a 400, since its end is known and
    // the connection can go on. The large head is 40 << 10 = 40960 characters in one field. The
    // 413 has to come from the announced length alone, as no body is ever sent.
    const struct {
        const char* name;
        std::string bytes;
        std::vector<std::string> answers;  // status lines, in order
        bool closed;
    } cases[] = {
        {"three in one write", invoke + "GET /nothing-here HTTP/1.1\r\n" + host + "\r\n" + invoke,
         {"HTTP/1.1 200", "HTTP/1.1 404", "HTTP/1.1 200"}, false},
        {"the last one closing", invoke + "GET / HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n" + invoke,
         {"HTTP/1.1 200", "HTTP/1.1 200"}, true},
        {"not HTTP", "\x16\x03\x01 hello\r\n\r\n", {"HTTP/1.1 400"}, true},
        {"two Host fields, the good one first", "GET / HTTP/1.1\r\n" + host + "Host: evil.example\r\n\r\n", {"HTTP/1.1 400"}, true},
        {"a command named twice", call("{\"cmd\":\"list_devices\",\"cmd\":\"sim_stop\"}"), {"HTTP/1.1 400"}, false},
        {"arguments given twice", call("{\"cmd\":\"list_devices\",\"args\":{},\"args\":{}}"), {"HTTP/1.1 400"}, false},
        {"a head of 40 KiB", "GET / HTTP/1.1\r\n" + host + "X: " + std::string(40 << 10, 'a') + "\r\n\r\n",
         {"HTTP/1.1 431"}, true},
        {"a body of 17 MB announced", invoke.substr(0, invoke.find("Content-Length")) + "Content-Length: 17000000\r\n\r\n",
         {"HTTP/1.1 413"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawHttp r(serve.port());
        r.send(c.bytes);
        // receive returns early on a close, so 5 s is only an upper limit there. For a connection
        // that should stay open the full second passes, and that is what shows it open.
        const auto got = r.receive(c.closed ? 5s : 1s);
        std::vector<std::string> statuses;
        // Each answer adds one entry of 12 characters, such as "HTTP/1.1 200": 9 up to the space
        // and 3 for the code.
        for (auto at = got.find("HTTP/1.1 "); at != std::string::npos; at = got.find("HTTP/1.1 ", at + 1))
            statuses.push_back(got.substr(at, 12));
        EXPECT_EQ(statuses, c.answers) << got;
        EXPECT_EQ(r.closed(), c.closed);
    }
}

// One device's name lookup hangs (its name server never answers); another device,
// named by address, connects meanwhile and is not held up behind it.
TEST(BrowserMode, ASlowNameHoldsUpNoOtherConnect) {
    // The preloaded library puts its own name lookup in front of the system's, so the test needs
    // no real name server. The second variable keeps AddressSanitizer from refusing to start when
    // another library is loaded before it.
    ServeProcess serve({}, false, {"LD_PRELOAD=" SLOW_GETADDRINFO, "ASAN_OPTIONS=verify_asan_link_order=0"});
    ASSERT_GT(serve.port(), 0) << serve.first_line();
    const httplib::Headers auth = {{"Authorization", "Bearer " + serve.token()}};
    auto c = serve.client();
    auto started = c.Post("/api/invoke", auth, invoke_body("sim_start", {{"points", Json::array()}, {"port", 0}}),
                          "application/json");
    ASSERT_TRUE(started);
    const auto port = Json::parse(started->body)["ok"]["port"].get<int>();

    // Guards both results below, which two threads write. The order of the entries in finished is
    // the order in which the connects came back.
    std::mutex m;
    std::vector<std::string> finished;
    std::string slow_answer;
    // Has a client of its own, because this request blocks until the lookup is given up.
    std::thread slow([&] {
        auto sc = serve.client();
        auto r = sc.Post("/api/invoke", auth,
                         invoke_body("connect", {{"deviceId", "slow"},
                                                 {"config", {{"host", "plc.slow.test"}, {"timeout_ms", 3000}}}}),
                         "application/json");
        std::lock_guard lk(m);
        finished.push_back("slow");
        if (r) slow_answer = r->body;
    });
    std::this_thread::sleep_for(200ms);  // the slow lookup is under way
    const auto t0 = std::chrono::steady_clock::now();
    auto fast = c.Post("/api/invoke", auth,
                       invoke_body("connect", {{"deviceId", "fast"}, {"config", {{"host", "127.0.0.1"}, {"port", port}}}}),
                       "application/json");
    const auto took = std::chrono::steady_clock::now() - t0;
    {
        std::lock_guard lk(m);
        finished.push_back("fast");
    }
    // Joined before the first assertion, since a test that left early would destroy a running
    // thread. After this the results can be read without the lock.
    slow.join();
    std::printf("[ figures ] connect to 127.0.0.1 during a hanging lookup took %lld ms\n",
                (long long)std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
    ASSERT_TRUE(fast);
    EXPECT_TRUE(Json::parse(fast->body).contains("ok")) << fast->body;
    // The slow connect started 200 ms earlier, so the fast one can come first only if it did not
    // queue behind the lookup.
    EXPECT_EQ(finished, (std::vector<std::string>{"fast", "slow"}));
    // The config named no port, so the 102 in the text is the default. The lookup counts against
    // the device's own time limit and is reported as a timeout.
    EXPECT_NE(slow_answer.find(R"("err":"Connection failed: plc.slow.test:102: name lookup: no answer within)"), std::string::npos) << slow_answer;
    EXPECT_NE(slow_answer.find(R"("kind":"timeout")"), std::string::npos) << slow_answer;
}

TEST(BrowserMode, NonLoopbackNeedsTheFlag) {
    ServeProcess serve({"--bind", "0.0.0.0"});
    // No start line is printed, so the constructor reads to the end of the pipe and leaves the
    // port at 0.
    EXPECT_EQ(serve.port(), 0);
    // The process ends by itself with code 2, so no signal is sent before this wait.
    EXPECT_EQ(serve.wait_exit(), 2);
}

}  // namespace
}  // namespace backend_test
