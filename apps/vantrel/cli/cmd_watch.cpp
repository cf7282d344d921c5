// watch: polls tags and prints a line per changed value with its time. The
// link reconnects by itself; its state changes go to stderr.
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <chrono>
#include <ctime>
#include <iomanip>
#include <sstream>

#include "cli_common.hpp"
#include "cli_polled.hpp"
#include "vantrel/device_link.hpp"
#include "vantrel/sample_values.hpp"

namespace vantrel::cli {

namespace {

struct WatchOptions {
    ConnectionOptions conn;
    SecureOptions secure;
    LayoutOptions layout;
    bool json = false;
    bool no_reconnect = false;
    std::uint64_t interval_ms = 1000;
    std::uint64_t count = 0;  // 0: until Ctrl+C
    std::vector<std::string> addresses;
    std::vector<std::string> alarms;
};

// Local wall-clock time with milliseconds, in the form every date of ours takes.
std::string time_text(std::chrono::system_clock::time_point t) { return ostra::s7::PlcDateTime::local(t).iso_text(); }

// State changes of the link, one line each on stderr (JSON with --json).
class StderrStates : public EventSink {
public:
    explicit StderrStates(bool json) : json_(json) {}
    void emit(std::string_view, const Json& s) override {
        if (json_) {
            std::cerr << s.dump() << std::endl;
            return;
        }
        std::string line = time_text(std::chrono::system_clock::now()) + " " + s["state"].get<std::string>();
        if (s["state"] == "reconnecting") {
            line += " (attempt " + std::to_string(s["attempt"].get<unsigned>()) + ")";
            if (s["nextRetryMs"].is_number() && s["nextRetryMs"].get<std::int64_t>() > 0)
                line += " in " + std::to_string(s["nextRetryMs"].get<std::int64_t>()) + " ms";
        }
        if (s["error"].is_string()) line += ": " + s["error"].get<std::string>();
        std::cerr << line << std::endl;
    }

private:
    bool json_;
};

int run(const WatchOptions& o) {
    const auto layout = load_layout(o.layout);
    if (!layout) return kUsage;
    if (o.addresses.empty() && o.alarms.empty()) {
        std::cerr << "Name the tags to watch, or an --alarm\n";
        return kUsage;
    }
    if (use_secure(o.secure, o.addresses)) {
        if (!o.alarms.empty()) {
            std::cerr << "--alarm works on the classic route only, for now\n";
            return kUsage;
        }
        return run_secure_watch(o.conn, o.secure, o.addresses, o.interval_ms, o.count, o.json);
    }
    PolledTags polled;
    for (const auto& a : o.addresses)
        if (!polled.append(a, layout->get())) return kUsage;
    polled.listed = polled.tags.size();
    auto alarm_defs = resolve_alarms(o.alarms, polled, layout->get());
    if (!alarm_defs) return kUsage;
    ostra::record::AlarmSet alarms(std::move(*alarm_defs));
    std::vector<ostra::record::AlarmTransition> transitions;
    const auto& tags = polled.tags;
    asio::io_context io;
    int code = kOk;
    bool stopping = false;
    asio::signal_set signals(io, SIGINT, SIGTERM);
    auto link = std::make_shared<DeviceLink>("watch", DeviceConfig{o.conn.config, !o.no_reconnect}, io.get_executor(),
                                             std::make_shared<StderrStates>(o.json));
    asio::steady_timer tick(io);
    signals.async_wait([&](const std::error_code& ec, int) {
        if (ec) return;
        stopping = true;
        tick.cancel();
    });
    auto body = [&]() -> asio::awaitable<void> {
        constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);
        if (auto opened = co_await link->open(); !opened) {
            code = report(opened.error());
            co_return;
        }
        std::vector<std::optional<Json>> last(tags.size());
        auto next = std::chrono::steady_clock::now();
        for (std::uint64_t polls = 0; !stopping && (o.count == 0 || polls < o.count); ++polls) {
            if (auto client = link->client()) {
                auto items = co_await (*client)->read_items(tags);
                const auto now = std::chrono::system_clock::now();
                if (items) {
                    const auto t_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
                    std::vector<std::optional<ostra::s7::S7Value>> read;
                    read.reserve(items->size());
                    for (const auto& item : *items) read.push_back(item.value);
                    transitions.clear();
                    alarms.update(t_ms, to_samples(read), transitions);
                    for (const auto& t : transitions) print_alarm(alarms, t, polled, o.json);
                    for (std::size_t i = 0; i < polled.listed; ++i) {
                        // A tag without a value shows its reason, never a number.
                        const auto& item = (*items)[i];
                        Json v = item.value ? ostra::s7::to_json_value(*item.value) : Json{{"error", item.error}};
                        if (last[i] && *last[i] == v) continue;
                        last[i] = v;
                        if (o.json) {
                            Json line = Json::object();
                            line["time"] = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
                            line["address"] = polled.infos[i].name;
                            line["value"] = item.value ? v : Json(nullptr);
                            if (!item.value) line["error"] = item.error;
                            std::cout << line.dump() << std::endl;
                        } else if (item.value) {
                            std::cout << time_text(now) << " " << polled.infos[i].name << " " << v.dump() << std::endl;
                        } else {
                            std::cout << time_text(now) << " " << polled.infos[i].name << " error: " << item.error << std::endl;
                        }
                    }
                }
            } else if (link->status().state == LinkState::Failed) {
                std::cerr << client.error().text << "\n";
                code = kFailed;
                break;
            }
            if (o.count != 0 && polls + 1 >= o.count) break;
            next += std::chrono::milliseconds(o.interval_ms);
            tick.expires_at(next);
            co_await tick.async_wait(kTuple);
        }
        signals.cancel();
        co_await link->close();
    };
    asio::co_spawn(io, body(), [&](std::exception_ptr e) {
        if (e) code = report_escaped(e);
        // However the body ended, the wait for Ctrl+C would keep the runtime, and the command, going.
        signals.cancel();
    });
    io.run();
    return code;
}

}  // namespace

void add_watch_command(CLI::App& app, Action& action) {
    auto o = std::make_shared<WatchOptions>();
    auto* cmd = app.add_subcommand(
        "watch", "Poll tags and print '<time> <address> <value>' whenever a value changes, and each alarm's "
        "'<time> ALARM raised|cleared: <alarm> (value V, limit L)'; reconnects by itself");
    o->conn.add_to(*cmd);
    o->secure.add_to(*cmd);
    o->layout.add_to(*cmd);
    cmd->add_option("--interval-ms", o->interval_ms, "Poll interval in ms")->check(CLI::Range(10, 3600000))->capture_default_str();
    cmd->add_option("--count", o->count, "Stop after N polls (default: until Ctrl+C)");
    cmd->add_flag("--json", o->json,
                  "One JSON object per line: time (ms since the epoch), address, value; for an alarm: time, alarm, "
                  "tag, kind (high|low), state (raised|cleared), value, limit");
    cmd->add_flag("--no-reconnect", o->no_reconnect, "End with exit code 1 when the link is lost");
    cmd->add_option("--alarm", o->alarms, kAlarmHelp)->allow_extra_args(false);
    cmd->add_option("tags", o->addresses, "ADDRESS[:TYPE] or a name of the layout, e.g. DB1.DBD0:Real MW50 '\"Motor\".speed'");
    cmd->callback([&action, o] { action = [o] { return run(*o); }; });
}

}  // namespace vantrel::cli
