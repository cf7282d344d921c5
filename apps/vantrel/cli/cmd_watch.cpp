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
#include "cli_session.hpp"
#include "vantrel/device_link.hpp"
#include "vantrel/sample_values.hpp"

namespace vantrel::cli {

namespace {

// WatchSink keeps a reference to these options, so they must live until the run has ended.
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
        // The object is const, so operator[] cannot add a missing key: state and error must be
        // present, and attempt and nextRetryMs too while reconnecting. A null error or delay is
        // simply left out of the line.
        std::string line = time_text(std::chrono::system_clock::now()) + " " + s["state"].get<std::string>();
        if (s["state"] == "reconnecting") {
            line += " (attempt " + std::to_string(s["attempt"].get<unsigned>()) + ")";
            // A delay of zero is dropped like a missing one. Attempt 3 with 2000 reads
            // "reconnecting (attempt 3) in 2000 ms".
            if (s["nextRetryMs"].is_number() && s["nextRetryMs"].get<std::int64_t>() > 0)
                line += " in " + std::to_string(s["nextRetryMs"].get<std::int64_t>()) + " ms";
        }
        if (s["error"].is_string()) line += ": " + s["error"].get<std::string>();
        std::cerr << line << std::endl;
    }

private:
    bool json_;
};

// Prints each changed value and each alarm change; a refused item or a failed read
// goes to stderr with its fix, once until it changes.
class WatchSink : public SessionSink {
public:
    WatchSink(const WatchOptions& o, const PolledTags& polled, ostra::record::AlarmSet alarms,
              std::shared_ptr<DeviceLink>* link)
        : o_(o), polled_(polled), alarms_(std::move(alarms)), link_(link), last_(polled.tags.size()),
          refused_(polled.tags.size()) {}

    // Covers the tags polled just for alarms as well as the ones named on the command line.
    std::vector<ostra::s7::S7Tag> tags() const override { return polled_.tags; }
    std::chrono::milliseconds interval() const override { return std::chrono::milliseconds(o_.interval_ms); }
    bool done() const override { return done_; }
    bool any_read() const { return any_read_; }
    bool failed() const { return failed_; }

    // Handles one poll. Each entry of at gives the position in c.readings of this sink's tag with
    // the same index, so i also selects the matching entry of infos, last_ and refused_.
    void on_cycle(const Cycle& c, std::span<const std::size_t> at) override {
        // Counted before the error test, so failed polls use up --count too. Setting done_ this
        // early does not lose the final poll, whose readings are still printed below.
        ++polls_;
        if (o_.count != 0 && polls_ >= o_.count) done_ = true;
        if (c.error) {
            // A link that gives up (--no-reconnect) ends the watch.
            if (*link_ && (*link_)->status().state == LinkState::Failed) {
                std::cerr << c.error->text << "\n";
                failed_ = done_ = true;
                return;
            }
            // A lost link is told by its state lines; a read the PLC refused is told here.
            if (c.error->kind != ErrorKind::NotConnected && c.error->text != last_error_) {
                std::cerr << c.error->text << (c.error->fix.empty() ? "" : " (" + c.error->fix + ")") << "\n";
            }
            // Remembered so that the same error on successive polls prints once. A poll without an
            // error clears it, and the error is then told again if it returns.
            last_error_ = c.error->text;
            return;
        }
        last_error_.clear();
        const auto now = std::chrono::system_clock::time_point(std::chrono::milliseconds(c.t_ms));
        // Stays parallel to at; an entry left unset marks a reading that was not good.
        std::vector<std::optional<ostra::s7::S7Value>> read(at.size());
        for (std::size_t i = 0; i < at.size(); ++i) {
            const auto& r = c.readings[at[i]];
            // A good reading forgets the earlier refusal, so the same refusal later prints again.
            // Only listed tags report refusals here; those added for an alarm stay silent.
            if (r.quality == Quality::Good) {
                read[i] = r.value;
                any_read_ = true;
                refused_[i].clear();
            } else if (i < polled_.listed && r.error != refused_[i]) {
                refused_[i] = r.error;
                const auto e = item_error(r);
                std::cerr << polled_.infos[i].name << ": " << e.text << (e.fix.empty() ? "" : " (" + e.fix + ")") << "\n";
            }
        }
        transitions_.clear();
        // Alarms are evaluated over all tags and before the values are printed, so an alarm line
        // precedes the value lines of its poll.
        alarms_.update(c.t_ms, to_samples(read), transitions_);
        for (const auto& t : transitions_) print_alarm(alarms_, t, polled_, o_.json);
        for (std::size_t i = 0; i < polled_.listed; ++i) {
            // Skipping leaves last_ as it was: 5, then a refusal, then 5 again prints the value
            // once.
            if (!read[i]) continue;
            // Values are compared in the JSON form that is printed. Readings 20, 20, 21 give lines
            // for 20 and 21, and the first good reading is printed because last_ is still unset.
            Json v = ostra::s7::to_json_value(read[i]);
            if (last_[i] && *last_[i] == v) continue;
            last_[i] = v;
            if (o_.json) {
                Json line = Json::object();
                line["time"] = c.t_ms;
                line["address"] = polled_.infos[i].name;
                line["value"] = v;
                std::cout << line.dump() << std::endl;
            } else {
                std::cout << time_text(now) << " " << polled_.infos[i].name << " " << v.dump() << std::endl;
            }
        }
    }

private:
    // Both references point at objects owned by the caller, which must keep them alive and leave
    // the tag list unchanged in length.
    const WatchOptions& o_;
    const PolledTags& polled_;
    ostra::record::AlarmSet alarms_;
    std::shared_ptr<DeviceLink>* link_;
    std::vector<ostra::record::AlarmTransition> transitions_;
    std::vector<std::optional<Json>> last_;
    std::vector<std::string> refused_;
    std::string last_error_;
    std::uint64_t polls_ = 0;
    bool done_ = false, any_read_ = false, failed_ = false;
};

// Resolves layout, tags and alarms before anything connects, so a wrong name ends with kUsage.
int run(const WatchOptions& o) {
    const auto layout = load_layout(o.layout);
    if (!layout) return kUsage;
    if (o.addresses.empty() && o.alarms.empty()) {
        std::cerr << "Name the tags to watch, or an --alarm\n";
        return kUsage;
    }
    PolledTags polled;
    polled.by_name = o.secure.protocol != "classic";
    for (const auto& a : o.addresses)
        if (!polled.append(a, layout->get())) return kUsage;
    // Must be taken after the named tags and before the alarms are resolved. With two named tags
    // and an alarm that adds a third, listed is 2 of 3, and the third is polled but its values are
    // not printed.
    polled.listed = polled.tags.size();
    auto alarm_defs = resolve_alarms(o.alarms, polled, layout->get());
    if (!alarm_defs) return kUsage;
    asio::io_context io;
    std::shared_ptr<DeviceLink> link;
    // Built only once the tag list is complete, because the constructor sizes last_ and refused_
    // from it.
    auto sink = std::make_shared<WatchSink>(o, polled, ostra::record::AlarmSet(std::move(*alarm_defs)), &link);
    SessionRunOptions run_options{DeviceConfig{o.conn.config, !o.no_reconnect}, std::make_shared<StderrStates>(o.json), {}, {}};
    if (polled.any_name()) run_options.secure = secure_device(o.conn, o.secure);
    bool connected = true;
    // Runs inside run_one_sink and clears connected, which tells the code below that the failure
    // has been reported already.
    run_options.on_connect_failed = [&](const ostra::protocol::ProtocolError& e) {
        connected = false;
        return report(e);
    };
    const int code = run_one_sink(io, run_options, sink);
    // Comes before the any_read test, since a failed connection would otherwise also print "No
    // read succeeded".
    if (!connected || code != kOk) return code;
    if (sink->failed()) return kFailed;
    // Every read refused or failed: the watch showed nothing, and says so by its exit code.
    if (!sink->any_read()) {
        std::cerr << "No read succeeded\n";
        return kFailed;
    }
    return kOk;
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
    // The range is enforced while parsing, so run needs no check of its own against a zero or
    // overlong interval.
    cmd->add_option("--interval-ms", o->interval_ms, "Poll interval in ms")->check(CLI::Range(10, 3600000))->capture_default_str();
    cmd->add_option("--count", o->count, "Stop after N polls (default: until Ctrl+C)");
    cmd->add_flag("--json", o->json,
                  "One JSON object per line: time (ms since the epoch), address, value; for an alarm: time, alarm, "
                  "tag, kind (high|low), state (raised|cleared), value, limit");
    cmd->add_flag("--no-reconnect", o->no_reconnect, "End with exit code 1 when the link is lost");
    // One value per --alarm, so the tags that follow it are not taken for further alarms.
    cmd->add_option("--alarm", o->alarms, kAlarmHelp)->allow_extra_args(false);
    cmd->add_option("tags", o->addresses, "ADDRESS[:TYPE] or a name of the layout, e.g. DB1.DBD0:Real MW50 '\"Motor\".speed'");
    cmd->callback([&action, o] { action = [o] { return run(*o); }; });
}

}  // namespace vantrel::cli
