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
#include "cli_session.hpp"
#include "ostra/record/recording_writer.hpp"
#include "ostra/record/sample_gate.hpp"
#include "vantrel/device_link.hpp"
#include "vantrel/poll_recorder.hpp"

namespace vantrel::cli {

namespace {

namespace rec = ostra::record;

// Filled by the parser and then only read. The ranges and the combinations allowed are enforced by
// the checks in add_record_command, not again in run().
struct RecordOptions {
    ConnectionOptions conn;
    SecureOptions secure;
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

// Wall-clock milliseconds since the Unix epoch, for the start stamp in the file and the seconds in
// the summary. The end of the recording is measured on steady_clock instead, which a change of the
// system time doesn't move.
std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Filled from two sides: RecordSink adds the samples, the alarms and a write error while polling,
// run() sets the times and prints it all afterwards.
struct Totals {
    std::uint64_t samples = 0, alarms = 0;
    std::int64_t started_ms = 0, ended_ms = 0;
    std::string error;
};

// Each cycle into the file through the trigger and the alarms; a lost link is a marked gap.
class RecordSink : public SessionSink {
public:
    // Everything but end is kept by reference, so the options, tags, recorder, writer, totals and
    // code must outlive the sink. run() declares them as locals before it makes the sink.
    RecordSink(const RecordOptions& o, const PolledTags& polled, PollRecorder& recorder, rec::RecordingWriter& writer,
               Totals& totals, int& code, std::chrono::steady_clock::time_point end)
        : o_(o), polled_(polled), recorder_(recorder), writer_(writer), totals_(totals), code_(code), end_(end) {}

    std::vector<ostra::s7::S7Tag> tags() const override { return polled_.tags; }
    std::chrono::milliseconds interval() const override { return std::chrono::milliseconds(o_.interval_ms); }
    bool done() const override { return done_; }

    // Turns one cycle into one batch: a failed cycle goes through recorder_.failed(), a good one
    // through recorder_.read(), and both end in the same write. So what the recorder puts in the
    // batch for a lost link reaches the file as well.
    void on_cycle(const Cycle& c, std::span<const std::size_t> at) override {
        // The buffers are reused from cycle to cycle and must start empty, so that the write and
        // the totals below take only what this cycle adds.
        batch_.clear();
        transitions_.clear();
        if (c.error) {
            if (recorder_.failed(c.t_ms, c.error->text, batch_)) std::cerr << "Link lost: " << c.error->text << "\n";
        } else {
            // at maps this sink's tags to the cycle's readings: with at = {4, 0}, items[0] comes
            // from readings[4] and items[1] from readings[0]. A reading that isn't Good leaves its
            // value empty and carries the error instead.
            std::vector<ostra::s7::S7Client::ReadItem> items(at.size());
            for (std::size_t i = 0; i < at.size(); ++i) {
                const auto& r = c.readings[at[i]];
                if (r.quality == Quality::Good) items[i].value = r.value;
                else items[i].error = r.error;
            }
            // Asked before read(), which may bring the recorder back up; afterwards the change
            // could no longer be seen.
            const bool was_down = !recorder_.up();
            recorder_.read(c.t_ms, std::move(items), batch_, transitions_);
            if (was_down) std::cerr << "Link back\n";
        }
        for (const auto& t : transitions_) print_alarm(recorder_.alarms(), t, polled_, o_.json);
        totals_.alarms += transitions_.size();
        // A failed write ends the recording: done_ is set and code_ becomes kFailed. The early
        // return leaves this batch out of the sample count, while its alarms were already printed
        // and counted above.
        if (auto w = writer_.write(batch_); !w) {
            totals_.error = w.error().text;
            std::cerr << "Recording stopped: " << o_.out << ": " << w.error().text << " (what was written before stays)\n";
            code_ = kFailed;
            done_ = true;
            return;
        }
        totals_.samples += batch_.samples.size();
        // The last poll is the one before the duration ends.
        if (o_.duration_s > 0 && std::chrono::steady_clock::now() + interval() >= end_) done_ = true;
    }

private:
    const RecordOptions& o_;
    const PolledTags& polled_;
    PollRecorder& recorder_;
    rec::RecordingWriter& writer_;
    Totals& totals_;
    int& code_;
    // Used only with a duration above 0. With 10 s and an interval of 1 s, a cycle handled at 8.9
    // s goes on (9.9 is before the end), and one handled at 9.0 s is the last.
    const std::chrono::steady_clock::time_point end_;
    rec::Batch batch_;
    std::vector<rec::AlarmTransition> transitions_;
    bool done_ = false;
};

// Checks all arguments first, then creates the file, polls until the sink is done or the session
// ends, closes the file and prints the summary. Each kUsage return comes before the file is
// created, so a mistyped argument leaves none behind.
int run(const RecordOptions& o) {
    const auto layout = load_layout(o.layout);
    if (!layout) return kUsage;
    PolledTags polled;
    polled.by_name = o.secure.protocol != "classic";
    for (const auto& a : o.addresses)
        if (!polled.append(a, layout->get())) return kUsage;
    // Counts the tags named on the command line. It has to be taken here, before the trigger and
    // the alarms get to add tags of their own.
    polled.listed = polled.tags.size();
    rec::TriggerConfig trigger;
    if (!o.trigger.empty()) {
        const auto spec = rec::parse_edge_spec(o.trigger);
        if (!spec) {
            std::cerr << "--trigger: expected TAG:rising or TAG:falling, not '" << o.trigger << "'\n";
            return kUsage;
        }
        // The result is an index into polled.tags, which is how the trigger names its tag to the
        // recorder.
        const auto tag = polled.add(spec->tag, layout->get());
        if (!tag) return kUsage;
        // A name's type is known once read; the trigger takes only a Bool's edges then.
        if (polled.tags[*tag].symbol.empty() && polled.tags[*tag].data_type != ostra::s7::S7DataType::Bool) {
            std::cerr << "--trigger: " << spec->tag << " is not a Bool\n";
            return kUsage;
        }
        // Seconds become whole milliseconds, rounded and not cut: --pre-s 1.5 gives 1500.
        trigger = {rec::TriggerMode::Edge, 0, *tag, spec->edge, std::llround(o.pre_s * 1000), std::llround(o.post_s * 1000)};
    } else if (o.on_change) {
        trigger.mode = rec::TriggerMode::OnChange;
        trigger.deadband = o.deadband;
    }
    // Resolved before the recorder is built, because the recorder is given the final number of
    // tags and the file their final infos.
    auto alarm_defs = resolve_alarms(o.alarms, polled, layout->get());
    if (!alarm_defs) return kUsage;
    PollRecorder recorder(trigger, std::move(*alarm_defs), polled.tags.size());

    Totals totals;
    totals.started_ms = now_ms();
    const auto device = o.conn.config.host + ":" + std::to_string(o.conn.config.port);
    auto writer = rec::RecordingWriter::create(o.out, {1, device, totals.started_ms}, polled.infos);
    if (!writer) {
        std::cerr << "Cannot create " << o.out << ": " << writer.error().text << "\n";
        return kFailed;
    }

    asio::io_context io;
    int code = kOk;
    // With a duration of 0 this is simply now, and the sink ignores it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::llround(o.duration_s * 1000));
    auto sink = std::make_shared<RecordSink>(o, polled, recorder, *writer, totals, code, end);
    SessionRunOptions run_options{DeviceConfig{o.conn.config, true}, std::make_shared<QuietStates>(), {}, {}};
    // The secured device is set up only when at least one tag is read by name.
    if (polled.any_name()) run_options.secure = secure_device(o.conn, o.secure);
    const int run_code = run_one_sink(io, run_options, sink);
    // A failure of the session wins; if the session ended well, the code the sink may have set on
    // a failed write stays.
    if (run_code != kOk) code = run_code;
    // close() runs in any case, but its error is reported only when nothing failed before, so the
    // first cause remains the one the user sees.
    if (auto closed = writer->close(); !closed && code == kOk) {
        std::cerr << "Recording " << o.out << " closed with an error: " << closed.error().text << "\n";
        code = kFailed;
    }
    totals.ended_ms = now_ms();
    const double seconds = double(totals.ended_ms - totals.started_ms) / 1000;
    if (o.json) {
        Json j = {{"file", o.out},     {"tags", polled.tags.size()}, {"polls", recorder.polls()},
                  {"samples", totals.samples}, {"gaps", recorder.gaps()}, {"edges", recorder.edges()},
                  {"alarms", totals.alarms},   {"seconds", seconds}, {"ok", code == kOk}};
        // Set only by a failed write. Other failures show as ok = false alone, with their text on
        // stderr.
        if (!totals.error.empty()) j["error"] = totals.error;
        std::cout << j.dump() << std::endl;
    } else {
        std::cout << "Recorded " << totals.samples << " samples of " << polled.tags.size() << " tags in " << recorder.polls()
                  << " polls over " << std::llround(seconds) << " s to " << o.out << "; " << recorder.gaps()
                  << (recorder.gaps() == 1 ? " gap" : " gaps");
        if (!o.trigger.empty()) std::cout << ", " << recorder.edges() << (recorder.edges() == 1 ? " trigger" : " triggers");
        if (!o.alarms.empty()) std::cout << ", " << totals.alarms << " alarm events";
        std::cout << std::endl;
    }
    return code;
}

}  // namespace

// Registers record and its options. CLI11 writes into the fields of *o while parsing, and the
// stored job shares ownership of o, so the options live on after this function returns.
void add_record_command(CLI::App& app, Action& action) {
    auto o = std::make_shared<RecordOptions>();
    auto* cmd = app.add_subcommand(
        "record", "Poll tags into a recording file (SQLite) until --duration ends or Ctrl+C; a lost link is a marked gap");
    o->conn.add_to(*cmd);
    o->secure.add_to(*cmd);
    o->layout.add_to(*cmd);
    cmd->add_option("--out", o->out, "The recording file to create (never overwritten)")->required();
    cmd->add_option("--interval-ms", o->interval_ms, "Poll interval in ms")->check(CLI::Range(10, 3600000))->capture_default_str();
    // The pointer is kept to tie other options to this flag: --deadband is refused without it, and
    // --trigger is refused together with it. That is why run() can test the trigger first and
    // --on-change in the else branch without dropping either one.
    auto* change = cmd->add_flag("--on-change", o->on_change, "Write a value only when it changed");
    cmd->add_option("--deadband", o->deadband, "With --on-change: a number must move by more than X")
        ->check(CLI::NonNegativeNumber)
        ->needs(change);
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
    // One value per --alarm; otherwise the option would also swallow the tags that follow it on
    // the command line.
    cmd->add_option("--alarm", o->alarms, kAlarmHelp)->allow_extra_args(false);
    cmd->add_flag("--json", o->json,
                  "Print alarm events as JSON lines and the summary as one JSON object: file, tags, polls, samples, "
                  "gaps, edges, alarms, seconds, ok (and error)");
    cmd->add_option("tags", o->addresses, "ADDRESS[:TYPE] or a name of the layout, e.g. DB1.DBD0:Real MW50 '\"Motor\".speed'")
        ->required();
    cmd->callback([&action, o] { action = [o] { return run(*o); }; });
}

}  // namespace vantrel::cli
