#include "serve_server.hpp"

#include <array>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "cli_common.hpp"
#include "ostra/platform/listen_address.hpp"
#include "ostra/platform/process.hpp"
#include "ostra/platform/utf8_path.hpp"
#include "serve_access.hpp"
#include "serve_events.hpp"
#include "serve_log.hpp"
#include "vantrel/recording_files.hpp"
#include "vantrel/snapshot_files.hpp"
#include "vantrel/workspace.hpp"
#include "serve_http.hpp"
#include "serve_static.hpp"
#include "vantrel/json_text.hpp"
#include "vantrel/url_opener.hpp"

namespace vantrel::cli {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

// Makes an awaited operation return its error code in a tuple instead of throwing, so a closed
// socket or a cancelled timer is an ordinary result to test.
constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);

enum : std::size_t {
    kMaxConnections = 256,        // past this a new connection is closed at once
    kMaxRequestHead = 32u << 10,  // request line and header fields
    kMaxRequestBody = 16u << 20,  // far above any command's arguments
    kReadChunk = 16u << 10,       // bytes taken from a socket at a time
    kFileChunk = 64u << 10,       // bytes of a static file held per connection at a time
    kStreamChunk = 4096,          // bytes of events sent in one chunk at most
};
constexpr auto kHeaderLimit = 5s;   // a request head must arrive this fast
constexpr auto kBodyLimit = 10s;    // and its body this fast
constexpr auto kStalledLimit = 30s; // one write to a client that reads nothing
constexpr auto kKeepAliveEvery = 15s;
constexpr auto kDrainLimit = 1s;    // what a refused client still sends, read and dropped
constexpr auto kShutdownGrace = 300ms;  // for answers already under way when the server stops

constexpr std::string_view kPlaceholder = R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Vantrel</title></head>
<body style="font-family: sans-serif; margin: 3em">
<h1>Vantrel</h1>
<p>The command interface is running, but the user interface has not been built yet.
Build it in apps/vantrel/ui (npm run build) or pass --ui-dir.</p>
</body></html>
)";

// The built UI: the given folder, else apps/vantrel/ui/dist here or above the executable.
std::optional<fs::path> find_ui_dir(const std::string& given) {
    auto usable = [](const fs::path& p) {
        std::error_code ec;
        return fs::is_regular_file(p / "index.html", ec);
    };
    if (!given.empty()) {
        // The argument is UTF-8; std::filesystem would read it in the system's code page on Windows.
        const auto dir = ostra::platform::path_from_utf8(given);
        return usable(dir) ? std::optional(dir) : std::nullopt;
    }
    const fs::path rel = fs::path("apps") / "vantrel" / "ui" / "dist";
    if (usable(rel)) return fs::absolute(rel);
    for (auto dir = ostra::platform::executable_path().parent_path(); !dir.empty(); dir = dir.parent_path()) {
        if (usable(dir / rel)) return dir / rel;
        if (dir == dir.root_path()) break;
    }
    return std::nullopt;
}

// Compact output on one line. Invalid UTF-8 is replaced rather than thrown on, so odd bytes in a
// command's result do not turn an answer into an exception.
std::string json_text(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string err_body(std::string text) {
    Json b = Json::object();
    b["err"] = std::move(text);
    return json_text(b);
}

// Where other threads hand work to the loop: the command layer's outcomes and the
// event streams' wake-ups. Closed before the loop goes, so a late callback (the
// backend reports the commands it drops while it shuts down) touches nothing.
class LoopGate {
public:
    explicit LoopGate(asio::io_context::executor_type ex) : ex_(ex) {}
    // Posting under the lock makes close() wait for a post in progress; once it has returned, no
    // thread uses ex_ through here again. The work runs later on the loop, not inside this call.
    void post(std::function<void()> f) {
        std::lock_guard lk(m_);
        if (open_) asio::post(ex_, std::move(f));
    }
    void close() {
        std::lock_guard lk(m_);
        open_ = false;
    }

private:
    std::mutex m_;
    asio::io_context::executor_type ex_;
    bool open_ = true;
};

// A signal between the loop's coroutines; a fire() before the wait() is kept.
class Wakeup {
public:
    explicit Wakeup(const asio::any_io_executor& ex) : timer_(ex) {}
    // Call this on the loop thread: neither the flag nor the timer is locked. Several fires before
    // the waiter runs count as one, so the waiter must look at the state again rather than count
    // wake-ups.
    void fire() {
        fired_ = true;
        timer_.cancel();
    }
    asio::awaitable<void> wait() {
        while (!fired_) {
            // The timer is set so far off that cancel() in fire() is what ends the wait. The flag,
            // not the timer's return, decides whether to go on.
            timer_.expires_at(Clock::time_point::max());
            co_await timer_.async_wait(kTuple);
        }
        fired_ = false;
    }

private:
    asio::steady_timer timer_;
    bool fired_ = false;
};

// One client connection. The phase it is in must end by its deadline, or the
// watchdog closes the socket; phases the server waits on itself have none.
struct Connection {
    explicit Connection(tcp::socket s) : socket(std::move(s)), watchdog(socket.get_executor()) {}
    // Sets a new deadline counted from now, or none. Cancelling the timer closes nothing: it wakes
    // watch(), which reads the new deadline and sleeps again.
    void limit(std::optional<Clock::duration> within) {
        deadline = within ? Clock::now() + *within : Clock::time_point::max();
        watchdog.cancel();
    }
    // May be called more than once, as the errors are ignored. Pending reads and writes end with
    // an error, and cancelling the watchdog lets watch() see the closed socket and give up its
    // share of the connection.
    void close() {
        std::error_code ec;
        socket.shutdown(tcp::socket::shutdown_both, ec);
        socket.close(ec);
        watchdog.cancel();
    }

    tcp::socket socket;
    asio::steady_timer watchdog;
    Clock::time_point deadline = Clock::time_point::max();
    // Since when it waits for a request's head (max: it is not waiting), the one thing a
    // client can make the server wait for without asking anything.
    Clock::time_point awaiting_head = Clock::time_point::max();
};

asio::awaitable<void> watch(std::shared_ptr<Connection> c) {
    while (c->socket.is_open()) {
        // The deadline is compared again after a wake-up, since that may come from limit(). If 5 s
        // is set and replaced by none after 2 s, the cancelled wait returns here, finds the
        // deadline at its maximum and closes nothing.
        if (Clock::now() >= c->deadline) {
            c->close();
            break;
        }
        c->watchdog.expires_at(c->deadline);
        co_await c->watchdog.async_wait(kTuple);
    }
}

// A command whose connection waits for its outcome.
struct PendingCommand {
    explicit PendingCommand(const asio::any_io_executor& ex) : wake(ex) {}
    // Empty until the command or the shutdown sets it, whichever is first. It must be set before
    // wake fires, because run_command() reads it right after waking.
    std::optional<Outcome> outcome;
    Wakeup wake;
};

// Starting set for response heads; users copy it and append their own. The page's address can
// carry the access token, and no-referrer keeps that address out of the Referer field.
const http::Fields kPlainFields = {{"X-Content-Type-Options", "nosniff"}, {"Referrer-Policy", "no-referrer"}};

// The server runs on one loop thread; every member is the loop's alone, apart
// from what goes through the gate.
class HttpServer {
public:
    HttpServer(asio::io_context& io, tcp::acceptor acceptor, Backend& backend, std::shared_ptr<BrowserEvents> events,
               AccessPolicy policy, std::optional<fs::path> ui)
        : io_(io),
          acceptor_(std::move(acceptor)),
          backend_(backend),
          events_(std::move(events)),
          policy_(std::move(policy)),
          ui_(std::move(ui)),
          gate_(std::make_shared<LoopGate>(io.get_executor())) {}
    // Callbacks still held by the backend share the gate, not the server, so closing it is enough
    // to cut them off.
    ~HttpServer() { gate_->close(); }

    asio::awaitable<void> accept_loop();
    asio::awaitable<void> keep_alive_loop();
    // Ends every stream and waiting command, lets their answers go out, then closes what is left.
    asio::awaitable<void> shut_down();

private:
    asio::awaitable<void> session(std::shared_ptr<Connection> c);
    // Each returns whether the connection may carry another request.
    asio::awaitable<bool> respond(Connection& c, http::Request& r);
    asio::awaitable<bool> run_command(Connection& c, http::Request& r);
    asio::awaitable<bool> stream_events(Connection& c, bool keep_alive);
    asio::awaitable<bool> serve_file(Connection& c, std::string target, bool head_only, bool keep_alive);
    asio::awaitable<bool> reply(Connection& c, unsigned status, std::string body, std::string type, bool no_store,
                                bool head_only, bool keep_alive);
    asio::awaitable<bool> send(Connection& c, std::string bytes);

    asio::io_context& io_;
    tcp::acceptor acceptor_;
    Backend& backend_;
    std::shared_ptr<BrowserEvents> events_;
    const AccessPolicy policy_;
    std::optional<fs::path> ui_;
    std::shared_ptr<LoopGate> gate_;
    std::set<std::shared_ptr<Connection>> live_;
    std::set<std::shared_ptr<PendingCommand>> pending_;
    bool stopping_ = false;
};

asio::awaitable<void> HttpServer::accept_loop() {
    asio::steady_timer pause(io_);
    while (!stopping_) {
        auto [ec, socket] = co_await acceptor_.async_accept(kTuple);
        if (ec) {
            if (stopping_ || !acceptor_.is_open()) co_return;
            // Out of descriptors, say: try again soon rather than spin.
            pause.expires_after(50ms);
            co_await pause.async_wait(kTuple);
            continue;
        }
        if (live_.size() >= kMaxConnections) {
            // Full: the one that has waited longest for a request's head (slow or idle) makes room,
            // so clients holding connections open without asking cannot lock the page out. One
            // that asked (a command, an event stream) keeps its place.
            std::shared_ptr<Connection> oldest;
            for (const auto& l : live_)
                if (l->awaiting_head != Clock::time_point::max() && (!oldest || l->awaiting_head < oldest->awaiting_head))
                    oldest = l;
            if (!oldest) {
                socket.close(ec);
                continue;
            }
            oldest->awaiting_head = Clock::time_point::max();
            oldest->close();
        }
        auto c = std::make_shared<Connection>(std::move(socket));
        live_.insert(c);
        asio::co_spawn(io_, session(c), [this, c](std::exception_ptr) {
            c->close();
            live_.erase(c);
        });
        asio::co_spawn(io_, watch(c), asio::detached);
    }
}

asio::awaitable<void> HttpServer::keep_alive_loop() {
    asio::steady_timer timer(io_);
    while (!stopping_) {
        timer.expires_after(kKeepAliveEvery);
        co_await timer.async_wait(kTuple);
        events_->keep_alive();
    }
}

asio::awaitable<void> HttpServer::shut_down() {
    stopping_ = true;
    std::error_code ec;
    acceptor_.close(ec);
    events_->close_all();
    for (const auto& p : pending_)
        if (!p->outcome) {
            p->outcome = std::unexpected(CommandError(ErrorKind::NotConnected, "The server is shutting down"));
            p->wake.fire();
        }
    asio::steady_timer timer(io_);
    const auto until = Clock::now() + kShutdownGrace;
    while (!live_.empty() && Clock::now() < until) {
        timer.expires_after(10ms);
        co_await timer.async_wait(kTuple);
    }
    // Idle keep-alive connections and clients too slow to take their answers.
    for (const auto& c : live_) c->close();
}

asio::awaitable<void> HttpServer::session(std::shared_ptr<Connection> c) {
    http::RequestReader reader(kMaxRequestHead, kMaxRequestBody);
    std::string buffered;  // received, not yet taken by the reader
    std::vector<char> chunk(kReadChunk);
    for (;;) {
        c->limit(kHeaderLimit);
        c->awaiting_head = Clock::now();
        bool head_seen = false;
        while (!reader.done()) {
            auto taken = reader.feed(buffered);
            if (!taken) {
                const auto status = static_cast<unsigned>(taken.error());
                const char* why = taken.error() == http::Refusal::kBodyTooLarge   ? "Request body too large"
                                  : taken.error() == http::Refusal::kHeadTooLarge ? "Request header too large"
                                                                                  : "Malformed request";
                co_await reply(*c, status, err_body(why), "application/json", true, false, false);
                // Closing with unread bytes would reset the connection and could take the answer with
                // it: end the sending side and let the client's rest drain for a moment first.
                std::error_code ignored;
                c->socket.shutdown(tcp::socket::shutdown_send, ignored);
                c->limit(kDrainLimit);
                for (;;) {
                    auto [ec, n] = co_await c->socket.async_read_some(asio::buffer(chunk), kTuple);
                    if (ec) break;
                }
                co_return;
            }
            buffered.erase(0, *taken);
            if (reader.head_done() && !head_seen) {
                head_seen = true;
                c->awaiting_head = Clock::time_point::max();
                c->limit(kBodyLimit);
                if (reader.expects_continue() && !reader.done() && !co_await send(*c, std::string(http::continue_line())))
                    co_return;
            }
            if (reader.done()) break;
            auto [ec, n] = co_await c->socket.async_read_some(asio::buffer(chunk), kTuple);
            if (ec) co_return;
            buffered.append(chunk.data(), n);
        }
        auto request = reader.take();
        c->limit(std::nullopt);
        if (!co_await respond(*c, request) || !request.keep_alive || stopping_) co_return;
    }
}

// bytes is taken by value so that it lives in the coroutine frame for the whole write. The
// deadline spans this one write and is lifted afterwards.
asio::awaitable<bool> HttpServer::send(Connection& c, std::string bytes) {
    c.limit(kStalledLimit);
    auto [ec, n] = co_await asio::async_write(c.socket, asio::buffer(bytes), kTuple);
    c.limit(std::nullopt);
    co_return !ec;
}

asio::awaitable<bool> HttpServer::reply(Connection& c, unsigned status, std::string body, std::string type,
                                        bool no_store, bool head_only, bool keep_alive) {
    auto fields = kPlainFields;
    fields.emplace_back("Content-Type", std::move(type));
    if (no_store) fields.emplace_back("Cache-Control", "no-store");
    // The length is that of the full body even when head_only leaves it out, as HEAD describes
    // what GET would send.
    std::string bytes = http::response_head(status, fields, body.size(), keep_alive);
    if (!head_only) bytes += body;
    co_return co_await send(c, std::move(bytes)) && keep_alive;
}

asio::awaitable<bool> HttpServer::respond(Connection& c, http::Request& r) {
    const bool keep = r.keep_alive;
    const auto json = [&](unsigned status, std::string text) {
        return reply(c, status, err_body(std::move(text)), "application/json", true, false, keep);
    };
    // Host and Origin are checked before the path is looked at, so the checks cover the UI's files
    // too. A missing Host is checked as an empty name, while a missing Origin is let through.
    if (!policy_.host_allowed(r.field("Host").value_or(""))) co_return co_await json(403, "Forbidden: unknown Host");
    if (const auto origin = r.field("Origin"); origin && !policy_.origin_allowed(*origin))
        co_return co_await json(403, "Forbidden: foreign Origin");
    const std::string_view target = r.target;
    const auto path = target.substr(0, target.find('?'));
    if (path.starts_with("/api/")) {
        // A browser's EventSource cannot set header fields, so the event stream takes its token
        // from the query and the other API paths take it from Authorization.
        const bool ok = path == "/api/events" ? policy_.token_ok(http::query_value(target, "token").value_or(""))
                                              : policy_.bearer_ok(r.field("Authorization").value_or(""));
        // The token is tested before the route, so an unknown API path without one gets 401, not
        // 404.
        if (!ok) co_return co_await json(401, "Unauthorized");
        if (path == "/api/invoke" && r.method == "POST") co_return co_await run_command(c, r);
        if (path == "/api/events" && r.method == "GET") co_return co_await stream_events(c, keep);
        co_return co_await json(404, "Not found");
    }
    if (r.method != "GET" && r.method != "HEAD") co_return co_await json(405, "Method not allowed");
    co_return co_await serve_file(c, r.target, r.method == "HEAD", keep);
}

asio::awaitable<bool> HttpServer::run_command(Connection& c, http::Request& r) {
    const bool keep = r.keep_alive;
    auto body = parse_json_keeping_duplicates(r.body);
    if (!body)
        co_return co_await reply(c, 400, err_body("Invalid request body: " + body.error()), "application/json", true,
                                 false, keep);
    const Json* cmd = nullptr;
    Json* args = nullptr;
    if (body->is_object())
        for (auto& [k, v] : body->get_ref<Json::object_t&>()) {
            const bool is_cmd = k == "cmd";
            if (!is_cmd && k != "args") continue;
            // The last of two would win unseen: a request that says two things is refused.
            if (is_cmd ? cmd != nullptr : args != nullptr)
                co_return co_await reply(c, 400, err_body("Invalid request body: \"" + k + "\" is given twice"),
                                         "application/json", true, false, keep);
            if (is_cmd) cmd = &v;
            else args = &v;
        }
    if (!cmd || !cmd->is_string())
        co_return co_await reply(c, 400, err_body("Invalid request body: expected {\"cmd\": name, \"args\": {...}}"),
                                 "application/json", true, false, keep);

    auto pending = std::make_shared<PendingCommand>(c.socket.get_executor());
    if (stopping_) {
        pending->outcome = std::unexpected(CommandError(ErrorKind::NotConnected, "The server is shutting down"));
    } else {
        pending_.insert(pending);
        // The outcome comes on a worker thread; only the loop touches the connection.
        auto on_outcome = [gate = gate_, weak = std::weak_ptr(pending)](Outcome o) {
            auto shared = std::make_shared<Outcome>(std::move(o));
            gate->post([weak, shared] {
                if (auto p = weak.lock(); p && !p->outcome) {
                    p->outcome = std::move(*shared);
                    p->wake.fire();
                }
            });
        };
        // The arguments go on as parsed, repeated keys included, for the command's own reader.
        backend_.dispatch_parsed(cmd->get_ref<const std::string&>(), args ? std::move(*args) : Json::object(),
                                 std::move(on_outcome));
        co_await pending->wake.wait();
        pending_.erase(pending);
    }
    Json out = Json::object();
    if (*pending->outcome) out["ok"] = std::move(**pending->outcome);
    else out = error_json(pending->outcome->error());
    co_return co_await reply(c, 200, json_text(out), "application/json", true, false, keep);
}

asio::awaitable<bool> HttpServer::stream_events(Connection& c, bool keep_alive) {
    // Owned by this frame; the callback has a weak pointer, so a wake-up posted after the stream
    // has ended does nothing.
    auto wake = std::make_shared<Wakeup>(c.socket.get_executor());
    // Called under the stream's lock by whichever thread emits: hand it to the loop.
    auto sub = events_->subscribe([gate = gate_, weak = std::weak_ptr(wake)] {
        gate->post([weak] {
            if (auto w = weak.lock()) w->fire();
        });
    });
    if (!sub)
        co_return co_await reply(c, 503, err_body("Too many event streams: close another tab of this page and reload"),
                                 "application/json", true, false, keep_alive);
    // Unsubscribes on each way out, also when the frame is destroyed while suspended. It keeps its
    // own share of events because leftover frames go with the io_context, after the server object
    // is gone.
    struct Unsubscribe {
        std::shared_ptr<BrowserEvents> events;
        std::shared_ptr<BrowserEvents::Subscriber> sub;
        ~Unsubscribe() { events->unsubscribe(sub); }
    } unsubscribe{events_, sub};

    auto fields = kPlainFields;
    fields.emplace_back("Content-Type", "text/event-stream");
    fields.emplace_back("Cache-Control", "no-store");
    if (!co_await send(c, http::response_head(200, fields, std::nullopt, keep_alive))) co_return false;
    std::array<char, kStreamChunk> buf;
    for (;;) {
        std::size_t n = 0;
        switch (BrowserEvents::read(*sub, buf.data(), buf.size(), n, [] {})) {
            case BrowserEvents::Read::Data:
                if (!co_await send(c, http::chunk(std::string_view(buf.data(), n)))) co_return false;
                break;
            case BrowserEvents::Read::Parked:
                // The flag may be left from a wake-up during an earlier send. Then the wait
                // returns at once and read() is simply asked again.
                co_await wake->wait();
                break;
            case BrowserEvents::Read::End:
                co_await send(c, std::string(http::last_chunk()));
                co_return false;
        }
    }
}

asio::awaitable<bool> HttpServer::serve_file(Connection& c, std::string target, bool head_only, bool keep_alive) {
    const auto text = [&](unsigned status, std::string body) {
        return reply(c, status, std::move(body), "text/plain", false, head_only, keep_alive);
    };
    if (!ui_) {
        // The address printed at start has the token in its query, so the root must match with a
        // query too.
        if (target == "/" || target.starts_with("/?"))
            co_return co_await reply(c, 200, std::string(kPlaceholder), "text/html", false, head_only, keep_alive);
        co_return co_await text(404, "Not found");
    }
    auto file = static_file(*ui_, target);
    if (!file) co_return co_await text(file.error() == kBadPath ? 400 : 404, file.error() == kBadPath ? "Bad path" : "Not found");
    std::ifstream in(*file, std::ios::binary);
    std::error_code ec;
    const auto size = fs::file_size(*file, ec);
    if (!in || ec) co_return co_await text(404, "Not found");
    auto fields = kPlainFields;
    fields.emplace_back("Content-Type", content_type(*file));
    if (!co_await send(c, http::response_head(200, fields, size, keep_alive))) co_return false;
    if (head_only) co_return keep_alive;
    std::string piece;
    // A file of 150000 bytes goes out in pieces of 65536, 65536 and 18928. A piece is read after
    // the one before has been written, so a slow client does not make the file pile up in memory.
    for (auto left = size; left > 0;) {
        piece.resize(std::min<std::uintmax_t>(left, kFileChunk));
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got == 0) co_return false;  // the file shrank: the promised length cannot be kept
        piece.resize(got);
        if (!co_await send(c, std::move(piece))) co_return false;
        left -= got;
    }
    co_return keep_alive;
}

// The listening socket, bound here so the port is known before the first request.
std::expected<tcp::acceptor, std::string> listen_on(asio::io_context& io, const std::string& bind, std::uint16_t port) {
    const std::string where = "Cannot listen on " + bind + ":" + std::to_string(port);
    std::error_code ec;
    // make_address() reads numeric addresses and does no name lookup, so localhost is mapped by
    // hand.
    const auto address = asio::ip::make_address(bind == "localhost" ? "127.0.0.1" : bind, ec);
    if (ec) return std::unexpected(where + ": not an IP address");
    const tcp::endpoint endpoint(address, port);
    tcp::acceptor acceptor(io);
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) {
        ostra::platform::claim_listen_address(static_cast<std::uintptr_t>(acceptor.native_handle()));
        acceptor.bind(endpoint, ec);
    }
    // A step runs if those before it succeeded, so ec still holds the first failure for the
    // messages below.
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    // Windows words a taken port without naming it; say it as every system does.
    if (ec == asio::error::address_in_use) return std::unexpected(where + ": Address already in use");
    if (ec) return std::unexpected(where + ": " + ec.message());
    return acceptor;
}

}  // namespace

int run_browser_mode(const ServeOptions& o) {
    if (!is_loopback(o.bind) && !o.allow_remote) {
        std::cerr << "Refusing to serve on " << o.bind
                  << ": the commands would reach the network. Pass --allow-remote to do so anyway.\n";
        return kUsage;
    }
    if (!is_loopback(o.bind))
        std::cerr << "Warning: serving on " << o.bind
                  << ": anyone on the network who learns the access token controls the PLCs and the simulator.\n";
    auto token = make_access_token();
    if (!token) {
        std::cerr << token.error() << "\n";
        return kFailed;
    }

    ostra::platform::ignore_broken_pipes();
    auto events = std::make_shared<BrowserEvents>();
    auto log = std::make_shared<ServeLog>(events);
    if (!o.data_dir.empty()) {
        set_recordings_dir(ostra::platform::path_from_utf8(o.data_dir) / "recordings");
        set_snapshots_dir(ostra::platform::path_from_utf8(o.data_dir) / "snapshots");
    }
    std::optional<Json> workspace;
    if (!o.workspace.empty()) {
        auto doc = read_workspace_file(ostra::platform::path_from_utf8(o.workspace));
        if (!doc) {
            std::cerr << doc.error().text << "\n";
            return kUsage;
        }
        std::map<std::string, std::string> names;
        for (const auto& d : (*doc)["devices"]) names[d["id"].get<std::string>()] = d["name"].get<std::string>();
        log->name_devices(std::move(names));
        workspace = std::move(*doc);
    }
    Backend backend(log, 2, CommandSet::Browser);
    if (o.allow_remote) backend.allow_remote_simulator();
    if (workspace) {
        backend.open_workspace(std::move(*workspace), ostra::platform::path_from_utf8(o.workspace),
                               [](std::vector<std::string> trouble) {
                                   for (const auto& line : trouble) std::cerr << line << "\n";
                               });
    }

    auto ui = find_ui_dir(o.ui_dir);
    if (!ui && !o.ui_dir.empty()) std::cerr << "No index.html in " << o.ui_dir << "; serving a placeholder page\n";
    // The HTTP side runs on this thread; the commands run on the backend's workers.
    asio::io_context io(1);
    auto acceptor = listen_on(io, o.bind, o.port);
    if (!acceptor) {
        std::cerr << acceptor.error() << "\n";
        return kFailed;
    }
    const auto port = acceptor->local_endpoint().port();
    HttpServer server(io, std::move(*acceptor), backend, events, AccessPolicy(*token, o.bind, port), ui);

    const std::string host = o.bind.find(':') != std::string::npos ? "[" + o.bind + "]" : o.bind;
    const std::string url = "http://" + host + ":" + std::to_string(port) + "/?token=" + *token;
    std::cout << "Serving on " << url << std::endl;
    if (o.open)
        if (auto opened = open_in_browser(url); !opened) std::cerr << "Could not open a browser: " << opened.error() << "\n";

    asio::signal_set signals(io, SIGINT, SIGTERM);
    asio::co_spawn(io, server.accept_loop(), asio::detached);
    asio::co_spawn(io, server.keep_alive_loop(), asio::detached);
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            co_await signals.async_wait(kTuple);
            co_await server.shut_down();
            io.stop();
        },
        asio::detached);
    io.run();
    // Before the backend goes: recordings closed and checkpointed, "offline" on every $state.
    backend.close_sessions();
    return kOk;
}

}  // namespace vantrel::cli
