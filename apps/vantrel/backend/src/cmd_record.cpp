// record_start, record_stop, record_status, record_list, record_read and
// record_export: the page's recordings, one per device, in the recordings folder.
#include <asio/this_coro.hpp>
#include <sstream>

#include "ostra/platform/utf8_path.hpp"
#include "ostra/record/export_csv.hpp"
#include "ostra/record/recording_reader.hpp"
#include "vantrel/commands.hpp"
#include "vantrel/block_file.hpp"
#include "vantrel/device_jobs.hpp"
#include "vantrel/off_thread.hpp"
#include "vantrel/device_recorder.hpp"
#include "vantrel/recording_files.hpp"
#include "vantrel/records.hpp"

namespace vantrel {

namespace rec = ostra::record;

namespace {

// A page draws at most a few thousand pixels; more buckets only cost time.
enum : std::int64_t { kMaxBuckets = 20000 };

std::expected<rec::TimeRange, CommandError> range_arg(const Args& args) {
    rec::TimeRange range;
    // Milliseconds since the epoch; a bound past any clock's reach means no bound.
    auto from = args.optional<std::uint64_t>("from");
    if (!from) return std::unexpected(from.error());
    auto to = args.optional<std::uint64_t>("to");
    if (!to) return std::unexpected(to.error());
    if (*from) range.from = std::int64_t(std::min<std::uint64_t>(**from, std::uint64_t(range.to)));
    if (*to) range.to = std::int64_t(std::min<std::uint64_t>(**to, std::uint64_t(range.to)));
    return range;
}

std::expected<rec::RecordingReader, CommandError> open_recording(const Args& args) {
    auto file = args.get<std::string>("file");
    if (!file) return std::unexpected(file.error());
    auto path = recording_path(*file);
    if (!path) return std::unexpected(bad_input(path.error()));
    auto reader = rec::RecordingReader::open(ostra::platform::path_to_utf8(*path));
    if (!reader) return std::unexpected(CommandError(ErrorKind::FileAccess, "Cannot read the recording " + *file + ": " + reader.error().text));
    return std::move(*reader);
}

}  // namespace

asio::awaitable<Outcome> cmd_record_start(const CommandContext& ctx, const Args& args) {
    auto a = args.read<std::string, std::vector<TagSpec>>("deviceId", "tags");
    if (!a) co_return std::unexpected(a.error());
    auto& [id, specs] = *a;
    RecordSettings settings;
    settings.tags = std::move(specs);
    auto interval = args.optional<std::uint32_t>("intervalMs");
    auto on_change = args.optional<bool>("onChange");
    auto deadband = args.optional<double>("deadband");
    auto trigger = args.optional<std::string>("trigger");
    auto pre = args.optional<double>("preS");
    auto post = args.optional<double>("postS");
    for (const auto* e : {interval.has_value() ? nullptr : &interval.error(), on_change.has_value() ? nullptr : &on_change.error(),
                          deadband.has_value() ? nullptr : &deadband.error(), trigger.has_value() ? nullptr : &trigger.error(),
                          pre.has_value() ? nullptr : &pre.error(), post.has_value() ? nullptr : &post.error()})
        if (e) co_return std::unexpected(*e);
    settings.interval_ms = interval->value_or(1000);
    settings.on_change = on_change->value_or(false);
    settings.deadband = deadband->value_or(0);
    settings.trigger = trigger->value_or("");
    settings.pre_s = pre->value_or(0);
    settings.post_s = post->value_or(0);
    // The device's own executor: the session shares the thread of its link.
    auto executor = co_await asio::this_coro::executor;
    auto started = start_recording(ctx.state, id, settings, executor);
    if (!started) co_return std::unexpected(started.error());
    co_return std::move(*started);
}

asio::awaitable<Outcome> cmd_record_stop(const CommandContext& ctx, const Args& args) {
    auto id = args.get<std::string>("deviceId");
    if (!id) co_return std::unexpected(id.error());
    auto last = stop_recording(ctx.state, *id);
    if (!last) co_return std::unexpected(bad_input("Device '" + *id + "' has no recording"));
    co_return std::move(*last);
}

asio::awaitable<Outcome> cmd_record_status(const CommandContext& ctx, const Args&) {
    Json out = Json::array();
    // Held until the answer is built. There is no co_await below, so the coroutine does not
    // suspend with the lock held.
    std::lock_guard lk(ctx.state.recorders_lock);
    for (const auto& [id, r] : ctx.state.recorders) out.push_back(to_json(r->status()));
    co_return out;
}

// Lists what list_recordings finds, not the recorders map, so it needs no device and no lock.
Outcome cmd_record_list(const Args&) {
    Json out = Json::array();
    for (const auto& f : list_recordings())
        out.push_back({{"file", f.file}, {"size", f.size}, {"modified", f.modified_ms}});
    return out;
}

Outcome cmd_record_read(const Args& args) {
    auto reader = open_recording(args);
    if (!reader) return std::unexpected(reader.error());
    auto range = range_arg(args);
    if (!range) return std::unexpected(range.error());
    auto buckets = args.get<std::uint32_t>("buckets");
    if (!buckets) return std::unexpected(buckets.error());
    if (*buckets < 1 || *buckets > kMaxBuckets)
        return std::unexpected(bad_input("buckets must lie within 1 to " + std::to_string(kMaxBuckets)));
    auto series = reader->decimate(*range, std::size_t(*buckets));
    auto summary = reader->summary();
    auto links = reader->links(*range);
    auto alarms = reader->alarms(*range);
    if (!series || !summary || !links || !alarms) return std::unexpected(CommandError(ErrorKind::FileAccess, std::string("Cannot read the recording")));
    Json out = Json::object();
    out["device"] = reader->meta().device;
    out["started"] = reader->meta().started_ms;
    out["first"] = summary->first_ms ? Json(*summary->first_ms) : Json(nullptr);
    out["last"] = summary->last_ms ? Json(*summary->last_ms) : Json(nullptr);
    Json tags = Json::array();
    for (std::size_t i = 0; i < reader->tags().size(); ++i) {
        const auto& t = reader->tags()[i];
        Json points = Json::array();
        for (const auto& b : (*series)[i]) points.push_back(Json::array({b.t_ms, b.min, b.max}));
        tags.push_back({{"name", t.name}, {"address", t.address}, {"type", t.type}, {"unit", t.unit}, {"points", points}});
    }
    out["tags"] = std::move(tags);
    Json link_list = Json::array();
    for (const auto& l : *links) link_list.push_back({{"t", l.t_ms}, {"state", rec::link_change_name(l.state)}, {"reason", l.reason}});
    out["links"] = std::move(link_list);
    Json alarm_list = Json::array();
    for (const auto& a : *alarms)
        alarm_list.push_back({{"t", a.t_ms}, {"tag", a.tag < reader->tags().size() ? reader->tags()[a.tag].name : ""},
                              {"kind", a.kind}, {"state", a.state}, {"limit", a.limit}, {"value", a.value}});
    out["alarms"] = std::move(alarm_list);
    return out;
}

// A million samples take seconds: read and written on a thread of their own, never the host's
// or a device's. With filePath (the file the save dialog chose) the backend writes the CSV there;
// without, the CSV comes back for a browser to download.
asio::awaitable<Outcome> cmd_record_export(const CommandContext& ctx, const Args& args) {
    auto reader = open_recording(args);
    if (!reader) co_return std::unexpected(reader.error());
    auto range = range_arg(args);
    if (!range) co_return std::unexpected(range.error());
    auto target = args.optional<std::string>("filePath");
    if (!target) co_return std::unexpected(target.error());
    if (*target && !ctx.state.local_files)
        co_return std::unexpected(bad_input(std::string("filePath: a browser downloads the export; leave filePath out")));
    auto name = *args.get<std::string>("file");
    name.replace(name.size() - 7, 7, ".csv");
    auto work = [reader = std::make_shared<rec::RecordingReader>(std::move(*reader)), range = *range, name,
                 target = *target]() -> Outcome {
        std::ostringstream csv;
        auto rows = rec::write_csv(*reader, range, csv);
        if (!rows) return std::unexpected(CommandError(ErrorKind::FileAccess, rows.error().text));
        if (!target) return Json{{"name", name}, {"rows", *rows}, {"csv", csv.str()}};
        const auto text = csv.str();
        auto written = write_block_file(*target, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        if (!written) {
            auto e = written.error();
            if (e.kind != ErrorKind::BadInput) e.text = "Cannot write " + *target + ": " + e.text;
            return std::unexpected(std::move(e));
        }
        return Json{{"name", name}, {"rows", *rows}, {"file_path", *target}};
    };
    co_return co_await off_thread(std::move(work));
}

}  // namespace vantrel
