// record: polls tags into a recording file (SQLite) until the duration ends or
// Ctrl+C, with link losses as marked gaps and alarm transitions as events.
#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cmath>

#include "cli_common.hpp"
#include "cli_polled.hpp"
#include "ostra/record/recording_writer.hpp"
#include "ostra/record/sample_gate.hpp"
#include "vantrel/device_link.hpp"
#include "vantrel/poll_recorder.hpp"

namespace vantrel::cli {

namespace {

namespace rec = ostra::record;

struct RecordOptions {
    ConnectionOptions conn;
    LayoutOptions layout;
    bool json = false;
    std::uint64_t interval_ms = 100;
    bool on_change = false;
    double deadband = 0;
    std::string trigger;
    double pre_s = 0, post_s = 0;
    double duration_s = 0;  // 0: until Ctrl+C
    std::string out;
    std::vector<std::string> addresses;
    std::vector<std::string> alarms;
};

// The link's changes are written as events; the poll loop decides them, so nothing here.
class QuietStates : public EventSink {
public:
    void emit(std::string_view, const Json&) override {}
};

// Wall-clock time, for the stamps in the recording. The poll schedule runs on steady_clock
// instead, so setting the computer's clock neither bunches nor delays polls.
std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Figures for the summary. samples grows only after a batch was written, while alarms is counted
// before the write; error stays empty unless a write failed.
struct Totals {
    std::uint64_t samples = 0, alarms = 0;
    std::int64_t started_ms = 0, ended_ms = 0;
    std::string error;
};

// Collects the tags to poll in one list, creates the file and then polls from a single coroutine,
// body. code, stopping and totals are shared with the handlers by reference and need no lock,
// because one thread runs io.
int run(const RecordOptions& o) {
    const auto layout = load_layout(o.layout);
    if (!layout) return kUsage;
    PolledTags polled;
    for (const auto& a : o.addresses)
        if (!polled.append(a, layout->get())) return kUsage;
    // Set before the trigger is resolved, so a tag added for it below is not counted as one listed
    // on the command line.
    polled.listed = polled.tags.size();
    rec::TriggerConfig trigger;
    if (!o.trigger.empty()) {
        const auto spec = rec::parse_edge_spec(o.trigger);
        if (!spec) {
            std::cerr << "--trigger: expected TAG:rising or TAG:falling, not '" << o.trigger << "'\n";
            return kUsage;
        }
        const auto tag = polled.add(spec->tag, layout->get());
        if (!tag) return kUsage;
        if (polled.tags[*tag].data_type != ostra::s7::S7DataType::Bool) {
            std::cerr << "--trigger: " << spec->tag << " is not a Bool\n";
            return kUsage;
        }
        // The tag is passed as an index into polled.tags, so that list may still grow after this
        // but must not be reordered. Seconds become whole milliseconds: --pre-s 2.5 gives 2500.
        trigger = {rec::TriggerMode::Edge, 0, *tag, spec->edge, std::llround(o.pre_s * 1000), std::llround(o.post_s * 1000)};
    } else if (o.on_change) {
        trigger.mode = rec::TriggerMode::OnChange;
        trigger.deadband = o.deadband;
    }
    auto alarm_defs = resolve_alarms(o.alarms, polled, layout->get());
    if (!alarm_defs) return kUsage;
    // Built only after the trigger and the alarms were resolved against polled, so that the size
    // given here matches the list that each read requests.
    PollRecorder recorder(trigger, std::move(*alarm_defs), polled.tags.size());

    Totals totals;
    totals.started_ms = now_ms();
    const auto device = o.conn.config.host + ":" + std::to_string(o.conn.config.port);
    // Created before the PLC is contacted, so a path that cannot be written fails at once.
    // polled.infos must be complete by now, as the file is set up with it.
    auto writer = rec::RecordingWriter::create(o.out, {1, device, totals.started_ms}, polled.infos);
    if (!writer) {
        std::cerr << "Cannot create " << o.out << ": " << writer.error().text << "\n";
        return kFailed;
    }

    asio::io_context io;
    int code = kOk;
    bool stopping = false;
    asio::signal_set signals(io, SIGINT, SIGTERM);
    auto link = std::make_shared<DeviceLink>("record", DeviceConfig{o.conn.config, true}, io.get_executor(),
                                             std::make_shared<QuietStates>());
    asio::steady_timer tick(io);
    // stopping is set before the timer is cancelled, so the loop finds it when the wait returns.
    // The early return covers body cancelling this wait itself.
    signals.async_wait([&](const std::error_code& ec, int) {
        if (ec) return;
        stopping = true;
        tick.cancel();
    });
    const auto interval = std::chrono::milliseconds(o.interval_ms);
    // Counted from before the link is opened, so connecting uses up part of the duration. With a
    // duration of 0 this is simply the present moment, and the loop does not look at it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::llround(o.duration_s * 1000));
    auto body = [&]() -> asio::awaitable<void> {
        constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);
        if (auto opened = co_await link->open(); !opened) {
            code = report(opened.error());
            signals.cancel();
            co_return;
        }
        rec::Batch batch;
        std::vector<rec::AlarmTransition> transitions;
        auto next = std::chrono::steady_clock::now();
        while (!stopping) {
            batch.clear();
            transitions.clear();
            std::optional<std::string> lost_because;
            if (auto client = link->client()) {
                auto items = co_await (*client)->read_items(polled.tags);
                if (items) {
                    // Asked before recorder.read takes in the new values, since the answer is
                    // about the state up to this round.
                    const bool was_down = !recorder.up();
                    recorder.read(now_ms(), std::move(*items), batch, transitions);
                    if (was_down) std::cerr << "Link back\n";
                } else {
                    lost_because = items.error().display();
                }
            } else {
                lost_because = client.error().text;
            }
            // A lost link neither ends the loop nor changes the exit code. failed() is called only
            // when there is a reason, and gets the batch so that what it adds goes out with the
            // write below; the message appears only when it returns true.
            if (lost_because && recorder.failed(now_ms(), *lost_because, batch))
                std::cerr << "Link lost: " << *lost_because << "\n";
            for (const auto& t : transitions) print_alarm(recorder.alarms(), t, polled, o.json);
            totals.alarms += transitions.size();
            // Runs in every round, including those without a reading. A failed write leaves the
            // loop by break, so the link is still closed below.
            if (auto w = writer->write(batch); !w) {
                totals.error = w.error().text;
                std::cerr << "Recording stopped: " << o.out << ": " << w.error().text
                          << " (what was written before stays)\n";
                code = kFailed;
                break;
            }
            totals.samples += batch.samples.size();
            // With an interval of 100 ms, next at 1000 after this step and the clock at 1350, the
            // loop below moves next to 1300 and stops, as 1400 is still ahead. One poll then
            // follows at once, and later ones stay on the 100 ms grid.
            next += interval;
            // After a stall the missed polls are skipped, not made up in a burst.
            while (next + interval <= std::chrono::steady_clock::now()) next += interval;
            // Leaves now rather than waiting for a poll that would fall on or after the end. With
            // --interval-ms 1000, --duration 5 and a quick connection, polls start at about 0, 1,
            // 2, 3 and 4 s, and the run ends after the fifth.
            if (o.duration_s > 0 && next >= end) break;
            // An absolute time, so the time spent reading and writing does not add to the
            // interval.
            tick.expires_at(next);
            co_await tick.async_wait(kTuple);
        }
        // A pending signal wait would keep io.run() from returning after the last poll.
        signals.cancel();
        co_await link->close();
    };
    asio::co_spawn(io, body(), [&](std::exception_ptr e) {
        if (e) code = report_escaped(e);
    });
    io.run();
    totals.ended_ms = now_ms();
    const double seconds = double(totals.ended_ms - totals.started_ms) / 1000;
    if (o.json) {
        Json j = {{"file", o.out},     {"tags", polled.tags.size()}, {"polls", recorder.polls()},
                  {"samples", totals.samples}, {"gaps", recorder.gaps()}, {"edges", recorder.edges()},
                  {"alarms", totals.alarms},   {"seconds", seconds}, {"ok", code == kOk}};
        if (!totals.error.empty()) j["error"] = totals.error;
        std::cout << j.dump() << std::endl;
    } else {
        std::cout << "Recorded " << totals.samples << " samples of " << polled.tags.size() << " tags in " << recorder.polls()
                  << " polls over " << std::llround(seconds) << " s to " << o.out << "; " << recorder.gaps()
                  << (recorder.gaps() == 1 ? " gap" : " gaps");
        // The text names triggers and alarms only when they were asked for, while the JSON object
        // carries both counts in every case.
        if (!o.trigger.empty()) std::cout << ", " << recorder.edges() << (recorder.edges() == 1 ? " trigger" : " triggers");
        if (!o.alarms.empty()) std::cout << ", " << totals.alarms << " alarm events";
        std::cout << std::endl;
    }
    return code;
}

}  // namespace

void add_record_command(CLI::App& app, Action& action) {
    auto o = std::make_shared<RecordOptions>();
    auto* cmd = app.add_subcommand(
        "record", "Poll tags into a recording file (SQLite) until --duration ends or Ctrl+C; a lost link is a marked gap");
    o->conn.add_to(*cmd);
    o->layout.add_to(*cmd);
    cmd->add_option("--out", o->out, "The recording file to create (never overwritten)")->required();
    cmd->add_option("--interval-ms", o->interval_ms, "Poll interval in ms")->check(CLI::Range(10, 3600000))->capture_default_str();
    auto* change = cmd->add_flag("--on-change", o->on_change, "Write a value only when it changed");
    cmd->add_option("--deadband", o->deadband, "With --on-change: a number must move by more than X")
        ->check(CLI::NonNegativeNumber)
        ->needs(change);
    // Excluding --on-change means that run never has to choose between the two modes.
    auto* trigger = cmd->add_option("--trigger", o->trigger,
                                    "TAG:rising or TAG:falling: write only around an edge of this Bool")
                        ->excludes(change);
    cmd->add_option("--pre-s", o->pre_s, "With --trigger: seconds before the edge to keep")
        ->check(CLI::Range(0.0, 3600.0))
        ->needs(trigger);
    cmd->add_option("--post-s", o->post_s, "With --trigger: seconds after the edge to write")
        ->check(CLI::Range(0.0, 86400.0))
        ->needs(trigger);
    cmd->add_option("--duration", o->duration_s, "Stop after S seconds (default: until Ctrl+C)")
        ->check(CLI::Range(0.0, 31.0 * 86400));
    // Each --alarm takes one value and can be repeated. Without this limit, an option bound to a
    // vector would also swallow the tags that follow it on the command line.
    cmd->add_option("--alarm", o->alarms, kAlarmHelp)->allow_extra_args(false);
    cmd->add_flag("--json", o->json,
                  "Print alarm events as JSON lines and the summary as one JSON object: file, tags, polls, samples, "
                  "gaps, edges, alarms, seconds, ok (and error)");
    cmd->add_option("tags", o->addresses, "ADDRESS[:TYPE] or a name of the layout, e.g. DB1.DBD0:Real MW50 '\"Motor\".speed'")
        ->required();
    cmd->callback([&action, o] { action = [o] { return run(*o); }; });
}

}  // namespace vantrel::cli
