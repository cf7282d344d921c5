// publish: polls tags and publishes them to an MQTT broker, with the link's
// state, until Ctrl+C. A status line shows the broker link and the queue.
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <fstream>

#include "cli_common.hpp"
#include "cli_session.hpp"
#include "vantrel/device_link.hpp"
#include "vantrel/publish/broker_url.hpp"
#include "vantrel/tag_publishing.hpp"

namespace vantrel::cli {

namespace {

// Polls tags and hands the values to an MQTT publisher until the poll count is reached or the user
// stops it. Setup runs in order, broker URL, layout, tags, publisher, and then the job that joins
// publisher and tags; a failure in any of these returns kUsage before polling starts. After that a
// status coroutine and the polling session share one io_context. When the session ends, its after
// step finishes the job, stops the status coroutine and turns undelivered messages into a failure.
struct PublishOptions {
    ConnectionOptions conn;
    SecureOptions secure;
    LayoutOptions layout;
    std::string broker;
    bool tls = false;
    std::string ca_file;
    std::string username;
    std::string password;  // from --broker-password-file; never printed
    std::string topic = "vantrel";
    std::string device;
    std::uint64_t interval_ms = 1000;
    bool on_change = false;
    std::uint64_t count = 0;
    std::string spill_file;
    std::size_t queue_limit = 1'000'000;
    bool json = false;
    std::vector<std::string> tags;
};

// State changes of the PLC link on stderr, as watch prints them.
class StderrStates : public EventSink {
public:
    // Expects "state" to be a string, while "error" may be null or of another type and is then
    // left out.
    void emit(std::string_view, const Json& s) override {
        std::string line = ostra::s7::PlcDateTime::host_now().iso_text() + " PLC " + s["state"].get<std::string>();
        if (s["error"].is_string()) line += ": " + s["error"].get<std::string>();
        std::cerr << line << std::endl;
    }
};

// Builds one line of text; drops appear only once there are some, and the broker's error only
// while it is not connected. run relies on the time being the first word, as it cuts the line at
// the first space to compare it.
std::string status_line(const publish::PublishStatus& s) {
    std::string line = ostra::s7::PlcDateTime::host_now().iso_text() + " broker " +
                       (s.connected ? "connected" : "not connected") + ", queued " + std::to_string(s.queued) +
                       ", sent " + std::to_string(s.sent);
    if (s.dropped) line += ", dropped " + std::to_string(s.dropped) + " (queue full: oldest dropped)";
    if (!s.connected && !s.error.empty()) line += " (" + s.error + ")";
    return line;
}

int run(const PublishOptions& o) {
    auto address = publish::parse_broker_url(o.broker);
    if (!address) {
        std::cerr << address.error() << "\n";
        return kUsage;
    }
    const auto layout = load_layout(o.layout);
    if (!layout) return kUsage;
    // Names are accepted unless the protocol is classic, which can only work with addresses.
    auto parsed = parse_tag_args(o.tags, layout->get(), o.secure.protocol != "classic");
    if (!parsed) return kUsage;
    std::vector<PublishedTag> tags;
    bool any_name = false;
    // The parsed tags are matched to the arguments by index, so both lists must keep the same
    // order and length.
    for (std::size_t i = 0; i < o.tags.size(); ++i) {
        // A name is its topic's last level whole; an address drops its :TYPE.
        const auto& t = (*parsed)[i];
        any_name = any_name || !t.symbol.empty();
        // DB1.DBD0:Real is published under DB1.DBD0. A name is not cut, because a colon in it may
        // belong to the name.
        tags.push_back({t.symbol.empty() ? o.tags[i].substr(0, o.tags[i].find(':')) : o.tags[i], t});
    }

    publish::PublisherOptions po;
    po.broker.host = address->host;
    po.broker.port = address->port;
    po.broker.tls = address->tls || o.tls || !o.ca_file.empty();
    po.broker.ca_file = o.ca_file;
    po.broker.username = o.username;
    po.broker.password = o.password;
    po.prefix = o.topic;
    po.device = o.device.empty() ? o.conn.config.host : o.device;
    po.spill_path = o.spill_file;
    po.limits.total = o.queue_limit;
    po.limits.memory = std::min<std::size_t>(o.queue_limit, 10'000);
    // Without a spill file the queue cannot outgrow memory, so the total falls to the memory
    // limit. By default 1,000,000 becomes 10,000; with --queue-limit 500 both limits are 500
    // either way.
    if (o.spill_file.empty()) po.limits.total = po.limits.memory;
    auto publisher = publish::Publisher::start(po);
    if (!publisher) {
        std::cerr << publisher.error() << "\n";
        return kUsage;
    }

    asio::io_context io;
    PollSettings settings{std::chrono::milliseconds(o.interval_ms), o.on_change, o.count};
    auto publishing = TagPublishing::create(std::move(*publisher), std::move(tags), settings);
    if (!publishing) {
        std::cerr << publishing.error() << "\n";
        return kUsage;
    }
    auto& job = *publishing;
    int code = kOk;
    bool done = false;
    // The status line: at most once a second, and only when something changed.
    asio::steady_timer status_timer(io);
    // The lambda is a named local because its coroutine reaches the captured variables through it
    // at each resume; a temporary would be gone after the first suspension.
    auto report_status = [&]() -> asio::awaitable<void> {
        std::string last;
        while (!done) {
            const auto s = job->broker_status();
            std::string line = o.json ? publish::to_json(s).dump() : status_line(s);
            // The time in the text line changes every second; compare the rest.
            const auto key = o.json ? line : line.substr(line.find(' '));
            // The first pass always prints, as last starts out empty. Later passes print only on a
            // change.
            if (key != last) std::cout << line << std::endl;
            last = key;
            status_timer.expires_after(std::chrono::seconds(1));
            // as_tuple turns the cancelled wait into a result instead of an exception, so the loop
            // simply tests done again and ends.
            co_await status_timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
        }
    };
    SessionRunOptions run_options{DeviceConfig{o.conn.config, true}, std::make_shared<StderrStates>(), {}, {}};
    // One tag given by name is enough to set up the secured device; with addresses alone it is
    // left unset.
    if (any_name) run_options.secure = secure_device(o.conn, o.secure);
    // Once the poll ended: "offline", the queue drained for a moment, the broker link closed.
    run_options.after = [&]() -> asio::awaitable<void> {
        co_await job->finish();
        // Both steps are needed: the flag alone would be noticed only when the timer runs out, up
        // to a second later, and the cancel alone would just start another round.
        done = true;
        status_timer.cancel();
        // Read after finish, so it counts what was still delivered while draining. This line is
        // printed even if nothing changed.
        const auto s = job->broker_status();
        std::cout << (o.json ? publish::to_json(s).dump() : status_line(s)) << std::endl;
        // Messages left over make the run fail even when a spill file keeps them, so a script can
        // tell that the broker does not have everything yet.
        if (code == kOk && s.queued > 0) {
            std::cerr << s.queued << " message(s) not delivered"
                      << (o.spill_file.empty() ? "" : ", kept in " + o.spill_file + " for the next run") << "\n";
            code = kFailed;
        }
    };
    // Nothing runs yet: the coroutine starts once the io_context is run.
    asio::co_spawn(io, report_status(), asio::detached);
    const int run_code = run_one_sink(io, run_options, job);
    // The session's own failure takes precedence; the code from the after step counts only when
    // the session ended well.
    return run_code != kOk ? run_code : code;
}

}  // namespace

void add_publish_command(CLI::App& app, Action& action) {
    auto o = std::make_shared<PublishOptions>();
    auto* cmd = app.add_subcommand(
        "publish",
        "Poll tags and publish them to an MQTT broker as PREFIX/<device>/<tag> (JSON {t, v, q}, retained, QoS 1), "
        "with the link state on PREFIX/<device>/$state; values wait in a queue while the broker is away");
    o->conn.add_to(*cmd);
    o->secure.add_to(*cmd);
    o->layout.add_to(*cmd);
    cmd->add_option("--broker", o->broker, "mqtt://HOST[:PORT] or mqtts://HOST[:PORT]")->required();
    cmd->add_flag("--tls", o->tls, "Use TLS (as mqtts:// does), trusting the system's authorities");
    cmd->add_option("--ca-file", o->ca_file, "TLS: the authority to trust instead of the system's")->check(kExistingFile);
    cmd->add_option("--broker-username", o->username, "User name at the broker");
    cmd->add_option_function<std::string>(
        "--broker-password-file",
        [o](const std::string& path) {
            // The first line is the password; a file keeps it out of the process list.
            auto line = read_first_line(path);
            // Thrown during parsing, so CLI11 reports an unreadable file like any other bad option
            // value and the command does not start.
            if (!line) throw CLI::ValidationError("--broker-password-file", line.error());
            o->password = std::move(*line);
        },
        "The broker password, read from the first line of FILE");
    cmd->add_option("--topic", o->topic, "Topic prefix")->capture_default_str();
    cmd->add_option("--device", o->device, "The device's topic level (default: the --host value)");
    // From 10 ms to one hour, checked at parsing; run uses the value without testing it again.
    cmd->add_option("--interval-ms", o->interval_ms, "Poll interval in ms")->check(CLI::Range(10, 3600000))->capture_default_str();
    cmd->add_flag("--on-change", o->on_change, "Publish a tag only when its value changed");
    cmd->add_option("--count", o->count, "Stop after N polls (default: until Ctrl+C)");
    cmd->add_option("--spill-file", o->spill_file,
                    "SQLite file for values beyond the 10,000 kept in memory while the broker is away; "
                    "what is left at the end is sent first next run");
    cmd->add_option("--queue-limit", o->queue_limit, "Messages kept while the broker is away; past it the oldest are dropped and counted")
        ->check(CLI::Range(std::size_t{1}, std::size_t{100'000'000}))
        ->capture_default_str();
    cmd->add_flag("--json", o->json, "Status lines as JSON: connected, queued, inFlight, sent, dropped, error");
    cmd->add_option("tags", o->tags, "ADDRESS[:TYPE] or a name of the layout, e.g. DB1.DBD0:Real MW50 '\"Motor\".speed'")->required();
    // The action shares ownership of the options, including the password read during parsing, so
    // they last until the command has run.
    cmd->callback([&action, o] { action = [o] { return run(*o); }; });
}

}  // namespace vantrel::cli
