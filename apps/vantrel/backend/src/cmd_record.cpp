// record_start, record_stop, record_status, record_list, record_read and
// record_export: the page's recordings, one per device, in the recordings folder.
#include <asio/this_coro.hpp>
#include <sstream>

#include "ostra/platform/utf8_path.hpp"
#include "ostra/record/export_csv.hpp"
#include "ostra/record/recording_reader.hpp"
#include "vantrel/commands.hpp"
#include "vantrel/device_recorder.hpp"
#include "vantrel/recording_files.hpp"
#include "vantrel/records.hpp"
#include "vantrel/secure_device.hpp"

namespace vantrel {

namespace rec = ostra::record;

namespace {

// A page draws at most a few thousand pixels; more buckets only cost time.
enum : std::int64_t { kMaxBuckets = 20000 };

template <class T>
std::expected<std::optional<T>, std::string> optional_arg(const Args& args, std::string_view key) {
    auto raw = args.get<Json>(key);
    if (!raw || raw->is_null()) return std::optional<T>();
    auto value = args.get<T>(key);
    if (!value) return std::unexpected(value.error());
    return std::optional<T>(std::move(*value));
}

std::expected<rec::TimeRange, std::string> range_arg(const Args& args) {
    rec::TimeRange range;
    // Milliseconds since the epoch; a bound past any clock's reach means no bound.
    auto from = optional_arg<std::uint64_t>(args, "from");
    if (!from) return std::unexpected(from.error());
    auto to = optional_arg<std::uint64_t>(args, "to");
    if (!to) return std::unexpected(to.error());
    if (*from) range.from = std::int64_t(std::min<std::uint64_t>(**from, std::uint64_t(range.to)));
    if (*to) range.to = std::int64_t(std::min<std::uint64_t>(**to, std::uint64_t(range.to)));
    return range;
}

std::expected<rec::RecordingReader, std::string> open_recording(const Args& args) {
    auto file = args.get<std::string>("file");
    if (!file) return std::unexpected(file.error());
    auto path = recording_path(*file);
    if (!path) return std::unexpected(path.error());
    auto reader = rec::RecordingReader::open(ostra::platform::path_to_utf8(*path));
    if (!reader) return std::unexpected("Cannot read the recording " + *file + ": " + reader.error().text);
    return std::move(*reader);
}

}  // namespace

asio::awaitable<Outcome> cmd_record_start(const CommandContext& ctx, const Args& args) {
    auto a = args.read<std::string, std::vector<TagSpec>>("deviceId", "tags");
    if (!a) co_return std::unexpected(a.error());
    auto& [id, specs] = *a;
    auto interval = optional_arg<std::uint32_t>(args, "intervalMs");
    if (!interval) co_return std::unexpected(interval.error());
    const auto interval_ms = interval->value_or(1000);
    if (interval_ms < 10 || interval_ms > 3600000) co_return std::unexpected(std::string("intervalMs must lie within 10 to 3600000"));
    if (specs.empty()) co_return std::unexpected(std::string("Choose the tags to record"));
    DeviceRecorder::Plan plan;
    plan.device_id = id;
    plan.interval = std::chrono::milliseconds(interval_ms);
    for (const auto& s : specs) {
        // A name has no address to parse: the secured route resolves it at each read.
        if (is_quoted_symbol_name(s.address)) {
            auto type = s.data_type ? ostra::s7::S7DataType::from_str_name(*s.data_type) : std::nullopt;
            if (!type) co_return std::unexpected("Tag '" + s.address + "' by name needs its data type");
            ostra::s7::S7Tag tag;
            tag.name = s.address;
            tag.data_type = *type;
            tag.count = 0;  // no classic read or alarm ever takes it for one of its own
            plan.infos.push_back({s.name.value_or(s.address), s.address, std::string(type->name()), ""});
            plan.tags.push_back(std::move(tag));
            plan.names.push_back(s.address);
            continue;
        }
        auto tag = s.to_tag();
        if (!tag) co_return std::unexpected(tag.error());
        plan.infos.push_back({s.name.value_or(s.address), s.address, std::string(tag->data_type.name()), ""});
        plan.tags.push_back(std::move(*tag));
        plan.names.emplace_back();
    }
    if (!ctx.state.link(id)) co_return std::unexpected("Device '" + id + "' is not connected");
    {
        std::lock_guard lk(ctx.state.recorders_lock);
        if (auto it = ctx.state.recorders.find(id); it != ctx.state.recorders.end() && it->second->status().running)
            co_return std::unexpected("Device '" + id + "' is recording already: " + it->second->status().file);
    }
    auto path = recording_path(unused_recording_name(id, std::chrono::system_clock::now()));
    if (!path) co_return std::unexpected(path.error());
    plan.path = *path;
    // The device's own executor: the poll shares the thread of its link.
    auto executor = co_await asio::this_coro::executor;
    auto started = DeviceRecorder::start(ctx.state, executor, std::move(plan));
    if (!started) co_return std::unexpected(started.error());
    std::lock_guard lk(ctx.state.recorders_lock);
    ctx.state.recorders[id] = *started;
    co_return to_json((*started)->status());
}

asio::awaitable<Outcome> cmd_record_stop(const CommandContext& ctx, const Args& args) {
    auto id = args.get<std::string>("deviceId");
    if (!id) co_return std::unexpected(id.error());
    std::shared_ptr<DeviceRecorder> r;
    {
        std::lock_guard lk(ctx.state.recorders_lock);
        if (auto it = ctx.state.recorders.find(*id); it != ctx.state.recorders.end()) r = it->second;
    }
    if (!r) co_return std::unexpected("Device '" + *id + "' has no recording");
    r->stop();
    auto s = r->status();
    s.running = false;
    co_return to_json(s);
}

asio::awaitable<Outcome> cmd_record_status(const CommandContext& ctx, const Args&) {
    Json out = Json::array();
    std::lock_guard lk(ctx.state.recorders_lock);
    for (const auto& [id, r] : ctx.state.recorders) out.push_back(to_json(r->status()));
    co_return out;
}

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
        return std::unexpected("buckets must lie within 1 to " + std::to_string(kMaxBuckets));
    auto series = reader->decimate(*range, std::size_t(*buckets));
    auto summary = reader->summary();
    auto links = reader->links(*range);
    auto alarms = reader->alarms(*range);
    if (!series || !summary || !links || !alarms) return std::unexpected(std::string("Cannot read the recording"));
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

Outcome cmd_record_export(const Args& args) {
    auto reader = open_recording(args);
    if (!reader) return std::unexpected(reader.error());
    auto range = range_arg(args);
    if (!range) return std::unexpected(range.error());
    std::ostringstream csv;
    auto rows = rec::write_csv(*reader, *range, csv);
    if (!rows) return std::unexpected(rows.error().text);
    auto name = *args.get<std::string>("file");
    name.replace(name.size() - 7, 7, ".csv");
    return Json{{"name", name}, {"rows", *rows}, {"csv", csv.str()}};
}

}  // namespace vantrel
