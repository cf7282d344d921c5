#include "serve_server.hpp"

#include <atomic>
#include <csignal>
#include <filesystem>
#include <future>
#include <iostream>
#include <pthread.h>
#include <thread>

#include <httplib.h>

#include "cli_common.hpp"
#include "serve_access.hpp"
#include "serve_events.hpp"
#include "vantrel/json_text.hpp"
#include "vantrel/url_opener.hpp"

namespace vantrel::cli {

namespace fs = std::filesystem;

namespace {

enum : std::size_t {
    kHttpWorkers = 32,             // each waits for one command or feeds one event stream
    kMaxRequestBody = 16u << 20,   // far above any command's arguments
};
constexpr auto kKeepAliveEvery = std::chrono::seconds(15);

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
    std::error_code ec;
    for (auto dir = fs::read_symlink("/proc/self/exe", ec).parent_path(); !ec && !dir.empty();
         dir = dir.parent_path()) {
        if (usable(dir / rel)) return dir / rel;
        if (dir == dir.root_path()) break;
    }
    return std::nullopt;
}

std::string json_text(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

void answer(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(json_text(body), "application/json");
}

Json err_body(std::string text) {
    Json b = Json::object();
    b["err"] = std::move(text);
    return b;
}

// Runs one command and waits for its one outcome.
Outcome invoke(Backend& backend, const std::string& cmd, const std::string& args_text) {
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto result = promise->get_future();
    backend.dispatch(cmd, args_text, [promise](Outcome o) { promise->set_value(std::move(o)); });
    return result.get();
}

void handle_invoke(Backend& backend, const httplib::Request& req, httplib::Response& res) {
    auto body = parse_json_keeping_duplicates(req.body);
    if (!body) return answer(res, 400, err_body("Invalid request body: " + body.error()));
    const Json* cmd = nullptr;
    const Json* args = nullptr;
    if (body->is_object())
        for (const auto& [k, v] : body->get_ref<const Json::object_t&>()) {
            if (k == "cmd") cmd = &v;
            else if (k == "args") args = &v;
        }
    if (!cmd || !cmd->is_string())
        return answer(res, 400, err_body("Invalid request body: expected {\"cmd\": name, \"args\": {...}}"));
    // Re-serialised as it was parsed, repeated keys included, for the command's own reader.
    const std::string args_text = args ? json_text(*args) : std::string("{}");
    auto outcome = invoke(backend, cmd->get<std::string>(), args_text);
    Json out = Json::object();
    if (outcome) out["ok"] = std::move(*outcome);
    else out["err"] = std::move(outcome.error());
    answer(res, 200, out);
}

void handle_events(const std::shared_ptr<BrowserEvents>& events, httplib::Response& res) {
    auto sub = events->subscribe();
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [sub, first = true](std::size_t, httplib::DataSink& sink) mutable {
            if (std::exchange(first, false)) {
                // Tells the browser (and tests) that the stream is live before any event.
                static constexpr std::string_view kHello = ": connected\n\n";
                return sink.write(kHello.data(), kHello.size());
            }
            std::string frame;
            switch (BrowserEvents::next(*sub, kKeepAliveEvery, frame)) {
                case BrowserEvents::Next::Frame: return sink.write(frame.data(), frame.size());
                case BrowserEvents::Next::Idle: {
                    // A comment line; writing it also finds browsers that went away.
                    static constexpr std::string_view kKeepAlive = ": keep-alive\n\n";
                    return sink.write(kKeepAlive.data(), kKeepAlive.size());
                }
                case BrowserEvents::Next::Closed: sink.done(); return true;
            }
            return false;
        },
        [events, sub](bool) { events->unsubscribe(sub); });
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
    auto events = std::make_shared<BrowserEvents>();
    Backend backend(events, 2, CommandSet::Browser);

    httplib::Server svr;
    svr.new_task_queue = [] { return new httplib::ThreadPool(kHttpWorkers); };
    svr.set_payload_max_length(kMaxRequestBody);
    svr.set_default_headers({{"X-Content-Type-Options", "nosniff"}, {"Referrer-Policy", "no-referrer"}});
    const int port = o.port == 0 ? svr.bind_to_any_port(o.bind) : (svr.bind_to_port(o.bind, o.port) ? o.port : -1);
    if (port <= 0) {
        std::cerr << "Cannot listen on " << o.bind << ":" << o.port << "\n";
        return kFailed;
    }
    const AccessPolicy policy(*token, o.bind, static_cast<std::uint16_t>(port));

    svr.set_pre_routing_handler([&policy](const httplib::Request& req, httplib::Response& res) {
        using R = httplib::Server::HandlerResponse;
        if (!policy.host_allowed(req.get_header_value("Host"))) {
            answer(res, 403, err_body("Forbidden: unknown Host"));
            return R::Handled;
        }
        if (req.has_header("Origin") && !policy.origin_allowed(req.get_header_value("Origin"))) {
            answer(res, 403, err_body("Forbidden: foreign Origin"));
            return R::Handled;
        }
        if (req.path.starts_with("/api/")) {
            const bool ok = req.path == "/api/events" ? policy.token_ok(req.get_param_value("token"))
                                                      : policy.bearer_ok(req.get_header_value("Authorization"));
            if (!ok) {
                answer(res, 401, err_body("Unauthorized"));
                return R::Handled;
            }
        }
        return R::Unhandled;
    });
    svr.Post("/api/invoke", [&backend](const httplib::Request& req, httplib::Response& res) {
        handle_invoke(backend, req, res);
    });
    svr.Get("/api/events", [events](const httplib::Request&, httplib::Response& res) { handle_events(events, res); });
    if (auto ui = find_ui_dir(o.ui_dir)) {
        svr.set_mount_point("/", ui->string());
    } else {
        if (!o.ui_dir.empty()) std::cerr << "No index.html in " << o.ui_dir << "; serving a placeholder page\n";
        svr.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content(kPlaceholder, "text/html"); });
    }

    const std::string host = o.bind.find(':') != std::string::npos ? "[" + o.bind + "]" : o.bind;
    const std::string url = "http://" + host + ":" + std::to_string(port) + "/?token=" + *token;
    std::cout << "Serving on " << url << std::endl;
    if (o.open)
        if (auto opened = open_in_browser(url); !opened) std::cerr << "Could not open a browser: " << opened.error() << "\n";

    signals.start([&] {
        events->close_all();
        svr.stop();
    });
    svr.listen_after_bind();
    events->close_all();
    return kOk;
}

}  // namespace vantrel::cli
