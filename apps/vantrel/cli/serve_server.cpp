#include "serve_server.hpp"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unistd.h>
#include <unordered_set>

#include <microhttpd.h>

#include "cli_common.hpp"
#include "ostra/platform/process.hpp"
#include "serve_access.hpp"
#include "serve_events.hpp"
#include "serve_static.hpp"
#include "vantrel/json_text.hpp"
#include "vantrel/url_opener.hpp"

namespace vantrel::cli {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

enum : std::size_t {
    kMaxConnections = 256,        // past this a new connection is closed at once
    kMaxRequestBody = 16u << 20,  // far above any command's arguments
    kConnectionMemory = 64u << 10,  // request head and reply buffers per connection
};
constexpr auto kHeaderLimit = std::chrono::seconds(5);   // a request head must arrive this fast
constexpr auto kBodyLimit = std::chrono::seconds(10);    // and its body this fast
constexpr auto kKeepAliveEvery = std::chrono::seconds(15);
constexpr unsigned kStalledSeconds = 30;                 // no progress at all, whatever the phase

constexpr const char* kPlaceholder = R"(<!doctype html>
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
    if (!given.empty()) return usable(given) ? std::optional(fs::path(given)) : std::nullopt;
    const fs::path rel = fs::path("apps") / "vantrel" / "ui" / "dist";
    if (usable(rel)) return fs::absolute(rel);
    for (auto dir = ostra::platform::executable_path().parent_path(); !dir.empty(); dir = dir.parent_path()) {
        if (usable(dir / rel)) return dir / rel;
        if (dir == dir.root_path()) break;
    }
    return std::nullopt;
}

std::string json_text(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

Json err_body(std::string text) {
    Json b = Json::object();
    b["err"] = std::move(text);
    return b;
}

// One connection's clock: the phase it is in must end by the deadline, or the
// watcher shuts the socket. Phases the server waits on itself have none.
struct Watched {
    int fd = -1;
    std::optional<Clock::time_point> deadline;
    bool shut = false;
};

// A command that runs while its connection is parked.
struct PendingCommand {
    MHD_Connection* conn = nullptr;
    bool parked = false;     // the connection is suspended, waiting for the outcome
    bool answered = false;   // outcome holds the reply
    bool gone = false;       // the request ended; nothing may touch conn any more
    Outcome outcome;
};

// Commands whose connections wait for an outcome. Shared with the dispatcher's
// callbacks, which may arrive after the server is gone (the backend reports
// commands it drops while shutting down).
struct Parking {
    std::mutex m;
    std::unordered_set<std::shared_ptr<PendingCommand>> parked;
    bool stopping = false;
};

// What one request collects between the calls MHD makes for it.
struct RequestState {
    std::string body;
    bool too_large = false;
    std::shared_ptr<PendingCommand> command;
};

class HttpServer {
public:
    HttpServer(Backend& backend, std::shared_ptr<BrowserEvents> events, AccessPolicy policy, std::optional<fs::path> ui)
        : backend_(backend), events_(std::move(events)), policy_(std::move(policy)), ui_(std::move(ui)) {}

    // Starts the event loop on a listening socket, which it owns from then on.
    bool start(int listen_fd);
    // Ends every stream and parked command, then the event loop. Returns quickly whatever the clients do.
    void stop();
    // Shuts connections whose phase overran, and feeds keep-alives; called by the watcher thread.
    void sweep();

private:
    static MHD_Result on_request(void* cls, MHD_Connection* c, const char* url, const char* method, const char*,
                                 const char* upload, std::size_t* upload_size, void** req);
    static void on_completed(void* cls, MHD_Connection* c, void** req, MHD_RequestTerminationCode);
    static void on_connection(void* cls, MHD_Connection* c, void** socket_ctx, MHD_ConnectionNotificationCode code);
    static std::size_t keep_escapes(void*, MHD_Connection*, char* s) { return std::strlen(s); }

    MHD_Result route(MHD_Connection* c, std::string_view url, std::string_view method, RequestState& st);
    MHD_Result run_command(MHD_Connection* c, RequestState& st);
    MHD_Result open_stream(MHD_Connection* c);
    MHD_Result serve_file(MHD_Connection* c, std::string_view url);
    void set_deadline(MHD_Connection* c, std::optional<Clock::time_point> when);

    Backend& backend_;
    std::shared_ptr<BrowserEvents> events_;
    const AccessPolicy policy_;
    std::optional<fs::path> ui_;
    MHD_Daemon* daemon_ = nullptr;

    // Guards the watched connections: the watcher and the event loop reach them.
    std::mutex m_;
    std::unordered_set<Watched*> watched_;
    std::shared_ptr<Parking> parking_ = std::make_shared<Parking>();
    Clock::time_point last_keep_alive_ = Clock::now();
};

MHD_Result reply(MHD_Connection* c, unsigned status, std::string_view body, const char* type, bool no_store) {
    auto* r = MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
    MHD_add_response_header(r, "Content-Type", type);
    MHD_add_response_header(r, "X-Content-Type-Options", "nosniff");
    MHD_add_response_header(r, "Referrer-Policy", "no-referrer");
    if (no_store) MHD_add_response_header(r, "Cache-Control", "no-store");
    const auto ok = MHD_queue_response(c, status, r);
    MHD_destroy_response(r);
    return ok;
}

MHD_Result reply_json(MHD_Connection* c, unsigned status, const Json& body) {
    return reply(c, status, json_text(body), "application/json", true);
}

std::string_view header(MHD_Connection* c, const char* name, MHD_ValueKind kind = MHD_HEADER_KIND) {
    const char* v = MHD_lookup_connection_value(c, kind, name);
    return v ? std::string_view(v) : std::string_view();
}

bool has_header(MHD_Connection* c, const char* name) {
    return MHD_lookup_connection_value(c, MHD_HEADER_KIND, name) != nullptr;
}

// The listening socket, bound here so the port is known before the first request.
std::expected<std::pair<int, std::uint16_t>, std::string> listen_on(const std::string& bind, std::uint16_t port) {
    const std::string where = "Cannot listen on " + bind + ":" + std::to_string(port);
    sockaddr_storage addr{};
    socklen_t len = 0;
    const std::string host = bind == "localhost" ? "127.0.0.1" : bind;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&addr);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&addr);
    if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        len = sizeof *v4;
    } else if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        len = sizeof *v6;
    } else {
        return std::unexpected(where + ": not an IP address");
    }
    const int fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return std::unexpected(where + ": " + std::strerror(errno));
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, SOMAXCONN) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        const std::string why = std::strerror(errno);
        ::close(fd);
        return std::unexpected(where + ": " + why);
    }
    return std::pair{fd, ntohs(addr.ss_family == AF_INET ? v4->sin_port : v6->sin6_port)};
}

bool HttpServer::start(int listen_fd) {
    daemon_ = MHD_start_daemon(
        MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr, nullptr, &HttpServer::on_request, this,
        MHD_OPTION_LISTEN_SOCKET, listen_fd,                                          //
        MHD_OPTION_CONNECTION_LIMIT, unsigned(kMaxConnections),                       //
        MHD_OPTION_CONNECTION_TIMEOUT, kStalledSeconds,                               //
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, std::size_t(kConnectionMemory),           //
        MHD_OPTION_NOTIFY_COMPLETED, &HttpServer::on_completed, this,                 //
        MHD_OPTION_NOTIFY_CONNECTION, &HttpServer::on_connection, this,               //
        MHD_OPTION_UNESCAPE_CALLBACK, &HttpServer::keep_escapes, this,                //
        MHD_OPTION_END);
    return daemon_ != nullptr;
}

void HttpServer::stop() {
    events_->close_all();
    // A parked connection must be resumed before the loop ends; it answers that the server is going.
    auto resume_all = [this] {
        std::lock_guard lk(parking_->m);
        parking_->stopping = true;
        for (const auto& p : parking_->parked) {
            p->outcome = std::unexpected(std::string("The server is shutting down"));
            p->answered = true;
            p->parked = false;
            MHD_resume_connection(p->conn);
        }
        parking_->parked.clear();
    };
    resume_all();
    if (!daemon_) return;
    // Let the loop send what the resumed connections now have, then end it.
    if (const int listen_fd = MHD_quiesce_daemon(daemon_); listen_fd >= 0) ::close(listen_fd);
    const auto until = Clock::now() + std::chrono::milliseconds(300);
    while (Clock::now() < until) {
        const auto* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_CURRENT_CONNECTIONS);
        if (!info || info->num_connections == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Streams and commands that reached the loop after the first pass.
    events_->close_all();
    resume_all();
    MHD_stop_daemon(std::exchange(daemon_, nullptr));
}

void HttpServer::sweep() {
    const auto now = Clock::now();
    {
        std::lock_guard lk(m_);
        for (auto* w : watched_)
            if (w->deadline && now > *w->deadline && !w->shut) {
                // The loop sees the end of the stream and closes the connection itself.
                ::shutdown(w->fd, SHUT_RDWR);
                w->shut = true;
            }
    }
    if (now - last_keep_alive_ >= kKeepAliveEvery) {
        last_keep_alive_ = now;
        events_->keep_alive();
    }
}

void HttpServer::set_deadline(MHD_Connection* c, std::optional<Clock::time_point> when) {
    const auto* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    if (!info || !info->socket_context) return;
    std::lock_guard lk(m_);
    static_cast<Watched*>(info->socket_context)->deadline = when;
}

void HttpServer::on_connection(void* cls, MHD_Connection* c, void** socket_ctx, MHD_ConnectionNotificationCode code) {
    auto& self = *static_cast<HttpServer*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        auto* w = new Watched;
        if (const auto* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD)) w->fd = info->connect_fd;
        w->deadline = Clock::now() + kHeaderLimit;
        std::lock_guard lk(self.m_);
        self.watched_.insert(w);
        *socket_ctx = w;
    } else if (auto* w = static_cast<Watched*>(*socket_ctx)) {
        std::lock_guard lk(self.m_);
        self.watched_.erase(w);
        delete w;
        *socket_ctx = nullptr;
    }
}

void HttpServer::on_completed(void* cls, MHD_Connection* c, void** req, MHD_RequestTerminationCode) {
    auto& self = *static_cast<HttpServer*>(cls);
    if (auto* st = static_cast<RequestState*>(*req)) {
        if (st->command) {
            std::lock_guard lk(self.parking_->m);
            st->command->gone = true;
        }
        delete st;
        *req = nullptr;
    }
    // The next request on a kept-alive connection gets the same time for its head.
    self.set_deadline(c, Clock::now() + kHeaderLimit);
}

MHD_Result HttpServer::on_request(void* cls, MHD_Connection* c, const char* url, const char* method, const char*,
                                  const char* upload, std::size_t* upload_size, void** req) {
    auto& self = *static_cast<HttpServer*>(cls);
    auto* st = static_cast<RequestState*>(*req);
    if (!st) {
        // The head is complete; the body, if any, gets its own time.
        *req = st = new RequestState;
        self.set_deadline(c, Clock::now() + kBodyLimit);
        return MHD_YES;
    }
    if (*upload_size > 0) {
        if (st->body.size() + *upload_size > kMaxRequestBody) st->too_large = true;
        else st->body.append(upload, *upload_size);
        *upload_size = 0;
        return MHD_YES;
    }
    self.set_deadline(c, std::nullopt);
    return self.route(c, url, method, *st);
}

MHD_Result HttpServer::route(MHD_Connection* c, std::string_view url, std::string_view method, RequestState& st) {
    if (st.command) return run_command(c, st);  // resumed with the outcome
    if (!policy_.host_allowed(header(c, "Host"))) return reply_json(c, 403, err_body("Forbidden: unknown Host"));
    if (has_header(c, "Origin") && !policy_.origin_allowed(header(c, "Origin")))
        return reply_json(c, 403, err_body("Forbidden: foreign Origin"));
    const auto path = url.substr(0, url.find('?'));
    if (path.starts_with("/api/")) {
        const bool ok = path == "/api/events" ? policy_.token_ok(header(c, "token", MHD_GET_ARGUMENT_KIND))
                                              : policy_.bearer_ok(header(c, "Authorization"));
        if (!ok) return reply_json(c, 401, err_body("Unauthorized"));
        if (path == "/api/invoke" && method == "POST") return run_command(c, st);
        if (path == "/api/events" && method == "GET") return open_stream(c);
        return reply_json(c, 404, err_body("Not found"));
    }
    if (method != "GET" && method != "HEAD") return reply_json(c, 405, err_body("Method not allowed"));
    return serve_file(c, url);
}

MHD_Result HttpServer::run_command(MHD_Connection* c, RequestState& st) {
    if (st.command) {
        Json out = Json::object();
        {
            std::lock_guard lk(parking_->m);
            if (!st.command->answered) return MHD_YES;  // a spurious call while parked
            if (st.command->outcome) out["ok"] = std::move(*st.command->outcome);
            else out = error_json(st.command->outcome.error());
        }
        return reply_json(c, 200, out);
    }
    if (st.too_large) return reply_json(c, 413, err_body("Request body too large"));
    auto body = parse_json_keeping_duplicates(st.body);
    if (!body) return reply_json(c, 400, err_body("Invalid request body: " + body.error()));
    const Json* cmd = nullptr;
    Json* args = nullptr;
    if (body->is_object())
        for (auto& [k, v] : body->get_ref<Json::object_t&>()) {
            if (k == "cmd") cmd = &v;
            else if (k == "args") args = &v;
        }
    if (!cmd || !cmd->is_string())
        return reply_json(c, 400, err_body("Invalid request body: expected {\"cmd\": name, \"args\": {...}}"));

    auto pending = std::make_shared<PendingCommand>();
    pending->conn = c;
    st.command = pending;
    // The arguments go on as parsed, repeated keys included, for the command's own reader.
    auto on_outcome = [parking = parking_, pending](Outcome o) {
        std::lock_guard lk(parking->m);
        if (pending->gone || pending->answered) return;
        pending->outcome = std::move(o);
        pending->answered = true;
        if (std::exchange(pending->parked, false)) {
            parking->parked.erase(pending);
            MHD_resume_connection(pending->conn);
        }
    };
    backend_.dispatch_parsed(cmd->get_ref<const std::string&>(), args ? std::move(*args) : Json::object(),
                             std::move(on_outcome));
    {
        std::lock_guard lk(parking_->m);
        if (!pending->answered && parking_->stopping) {
            pending->answered = true;
            pending->outcome = std::unexpected(std::string("The server is shutting down"));
        }
        if (!pending->answered) {
            // The connection waits off the loop; the outcome resumes it.
            pending->parked = true;
            parking_->parked.insert(pending);
            MHD_suspend_connection(c);
            return MHD_YES;
        }
    }
    return run_command(c, st);
}

struct Stream {
    std::shared_ptr<BrowserEvents> events;
    std::shared_ptr<BrowserEvents::Subscriber> sub;
    MHD_Connection* conn = nullptr;
};

MHD_Result HttpServer::open_stream(MHD_Connection* c) {
    auto sub = events_->subscribe([c] { MHD_resume_connection(c); });
    if (!sub)
        return reply_json(c, 503, err_body("Too many event streams: close another tab of this page and reload"));
    auto* stream = new Stream{events_, std::move(sub), c};
    auto* r = MHD_create_response_from_callback(
        MHD_SIZE_UNKNOWN, 4096,
        [](void* cls, std::uint64_t, char* buf, std::size_t max) -> ssize_t {
            auto& s = *static_cast<Stream*>(cls);
            std::size_t n = 0;
            switch (BrowserEvents::read(*s.sub, buf, max, n, [&] { MHD_suspend_connection(s.conn); })) {
                case BrowserEvents::Read::Data: return static_cast<ssize_t>(n);
                case BrowserEvents::Read::Parked: return 0;
                case BrowserEvents::Read::End: return MHD_CONTENT_READER_END_OF_STREAM;
            }
            return MHD_CONTENT_READER_END_WITH_ERROR;
        },
        stream,
        [](void* cls) {
            auto* s = static_cast<Stream*>(cls);
            s->events->unsubscribe(s->sub);
            delete s;
        });
    MHD_add_response_header(r, "Content-Type", "text/event-stream");
    MHD_add_response_header(r, "Cache-Control", "no-store");
    MHD_add_response_header(r, "X-Content-Type-Options", "nosniff");
    MHD_add_response_header(r, "Referrer-Policy", "no-referrer");
    const auto ok = MHD_queue_response(c, 200, r);
    MHD_destroy_response(r);
    return ok;
}

MHD_Result HttpServer::serve_file(MHD_Connection* c, std::string_view url) {
    if (!ui_) {
        if (url == "/" || url.starts_with("/?")) return reply(c, 200, kPlaceholder, "text/html", false);
        return reply(c, 404, "Not found", "text/plain", false);
    }
    auto file = static_file(*ui_, url);
    if (!file) {
        if (file.error() == kBadPath) return reply(c, 400, "Bad path", "text/plain", false);
        return reply(c, 404, "Not found", "text/plain", false);
    }
    const int fd = ::open(file->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return reply(c, 404, "Not found", "text/plain", false);
    std::error_code ec;
    const auto size = fs::file_size(*file, ec);
    if (ec) {
        ::close(fd);
        return reply(c, 404, "Not found", "text/plain", false);
    }
    auto* r = MHD_create_response_from_fd(size, fd);  // owns fd from here on
    MHD_add_response_header(r, "Content-Type", content_type(*file));
    MHD_add_response_header(r, "X-Content-Type-Options", "nosniff");
    MHD_add_response_header(r, "Referrer-Policy", "no-referrer");
    const auto ok = MHD_queue_response(c, 200, r);
    MHD_destroy_response(r);
    return ok;
}

// Ends the server on SIGINT or SIGTERM; the signals are blocked in every other thread.
class StopOnSignal {
public:
    StopOnSignal() {
        sigemptyset(&set_);
        sigaddset(&set_, SIGINT);
        sigaddset(&set_, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &set_, nullptr);
    }
    void start(std::function<void()> on_signal) {
        thread_ = std::thread([this, f = std::move(on_signal)] {
            int sig = 0;
            sigwait(&set_, &sig);
            // The wake-up from the destructor is not a request to stop: the server is gone by then.
            if (!leaving_) f();
        });
    }
    ~StopOnSignal() {
        if (thread_.joinable()) {
            leaving_ = true;
            pthread_kill(thread_.native_handle(), SIGTERM);
            thread_.join();
        }
    }

private:
    sigset_t set_;
    std::atomic<bool> leaving_{false};
    std::thread thread_;
};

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

    StopOnSignal signals;  // before any thread starts, so all of them inherit the mask
    ostra::platform::ignore_broken_pipes();
    auto events = std::make_shared<BrowserEvents>();
    Backend backend(events, 2, CommandSet::Browser);
    if (o.allow_remote) backend.allow_remote_simulator();

    auto ui = find_ui_dir(o.ui_dir);
    if (!ui && !o.ui_dir.empty()) std::cerr << "No index.html in " << o.ui_dir << "; serving a placeholder page\n";
    auto listener = listen_on(o.bind, o.port);
    if (!listener) {
        std::cerr << listener.error() << "\n";
        return kFailed;
    }
    const auto [listen_fd, bound_port] = *listener;
    const std::uint16_t* port = &bound_port;
    HttpServer server(backend, events, AccessPolicy(*token, o.bind, bound_port), ui);
    if (!server.start(listen_fd)) {
        ::close(listen_fd);
        std::cerr << "Cannot start the HTTP server on " << o.bind << ":" << bound_port << "\n";
        return kFailed;
    }

    const std::string host = o.bind.find(':') != std::string::npos ? "[" + o.bind + "]" : o.bind;
    const std::string url = "http://" + host + ":" + std::to_string(*port) + "/?token=" + *token;
    std::cout << "Serving on " << url << std::endl;
    if (o.open)
        if (auto opened = open_in_browser(url); !opened) std::cerr << "Could not open a browser: " << opened.error() << "\n";

    std::mutex m;
    std::condition_variable cv;
    bool stop = false;
    signals.start([&] {
        std::lock_guard lk(m);
        stop = true;
        cv.notify_all();
    });
    {
        // The watcher: deadlines and keep-alives, four times a second.
        std::unique_lock lk(m);
        while (!cv.wait_for(lk, std::chrono::milliseconds(250), [&] { return stop; })) {
            lk.unlock();
            server.sweep();
            lk.lock();
        }
    }
    server.stop();
    return kOk;
}

}  // namespace vantrel::cli
