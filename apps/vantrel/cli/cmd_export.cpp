// export: a recording as CSV (one column per tag, one row per poll) or JSON
// (samples, link and alarm events), for a time range or the whole file.
#include "cli_common.hpp"
#include "ostra/record/export_csv.hpp"
#include "vantrel/tag_values.hpp"
#include "ostra/record/recording_reader.hpp"
#include "ostra/s7/date_time.hpp"

namespace vantrel::cli {

namespace {

namespace rec = ostra::record;

struct ExportOptions {
    std::string file;
    // An empty text means that the range has no limit given on that side.
    std::string from, to;
    bool csv = false, json = false;
};

// An ISO time in UTC (the recording's own), as ms since the epoch.
std::optional<std::int64_t> parse_time(const std::string& option, const std::string& text) {
    auto t = ostra::s7::PlcDateTime::parse_iso(text);
    if (!t) {
        std::cerr << option << ": " << t.error() << "\n";
        return std::nullopt;
    }
    return t->epoch_ms();
}

// Visits whichever type the value holds, so numbers, booleans and texts keep their own JSON type.
Json value_json(const rec::SampleValue& v) {
    return std::visit([](const auto& x) { return Json(x); }, v);
}

// Times are checked before the file is opened: a bad time gives kUsage, while a file that cannot
// be opened or read gives kFailed.
int run(const ExportOptions& o) {
    rec::TimeRange range;
    if (!o.from.empty()) {
        auto t = parse_time("--from", o.from);
        if (!t) return kUsage;
        range.from = *t;
    }
    if (!o.to.empty()) {
        auto t = parse_time("--to", o.to);
        if (!t) return kUsage;
        range.to = *t;
    }
    auto reader = rec::RecordingReader::open(o.file);
    if (!reader) {
        std::cerr << "Cannot read " << o.file << ": " << reader.error().text << "\n";
        return kFailed;
    }
    // CSV goes straight to stdout through write_csv, whereas the JSON below is first built whole
    // in memory and printed only if every part could be read.
    if (!o.json) {
        auto rows = rec::write_csv(*reader, range, std::cout);
        // Flushed before the error test, so rows already written come out ahead of a message on
        // stderr.
        std::cout.flush();
        if (!rows) {
            std::cerr << o.file << ": " << rows.error().text << "\n";
            return kFailed;
        }
        return kOk;
    }
    const auto& tags = reader->tags();
    Json out = {{"device", reader->meta().device}, {"started", rec::iso_utc(reader->meta().started_ms)}};
    Json tag_list = Json::array();
    for (const auto& t : tags)
        tag_list.push_back({{"name", t.name}, {"address", t.address}, {"type", t.type}, {"unit", t.unit}});
    out["tags"] = std::move(tag_list);
    Json samples = Json::array();
    auto r = reader->samples(range, [&](const rec::Sample& s) {
        // The sample stores a tag index. One beyond the tag list gives an empty name instead of
        // reading past its end.
        samples.push_back({{"t", s.t_ms}, {"tag", s.tag < tags.size() ? tags[s.tag].name : ""}, {"value", value_json(s.value)}});
    });
    auto links = reader->links(range);
    auto alarms = reader->alarms(range);
    // All three reads are made before the results are tested, and the message below is the first
    // failure in the order samples, links, alarms.
    if (!r || !links || !alarms) {
        std::cerr << o.file << ": " << (!r ? r.error() : !links ? links.error() : alarms.error()).text << "\n";
        return kFailed;
    }
    out["samples"] = std::move(samples);
    Json link_list = Json::array();
    // Each event carries its time twice: t in ms for calculation and time as UTC text for reading.
    // Samples carry only t, which keeps a long list smaller.
    for (const auto& l : *links)
        link_list.push_back({{"t", l.t_ms}, {"time", rec::iso_utc(l.t_ms)}, {"state", rec::link_change_name(l.state)},
                             {"reason", l.reason}});
    out["links"] = std::move(link_list);
    Json alarm_list = Json::array();
    for (const auto& a : *alarms)
        alarm_list.push_back({{"t", a.t_ms}, {"time", rec::iso_utc(a.t_ms)}, {"tag", a.tag < tags.size() ? tags[a.tag].name : ""},
                              {"kind", a.kind}, {"state", a.state}, {"limit", a.limit}, {"value", a.value}});
    out["alarms"] = std::move(alarm_list);
    std::cout << out.dump() << "\n";
    return kOk;
}

}  // namespace

void add_export_command(CLI::App& app, Action& action) {
    auto o = std::make_shared<ExportOptions>();
    auto* cmd = app.add_subcommand(
        "export", "Print a recording as CSV (time in UTC and one column per tag; no rows in a gap) or JSON");
    cmd->add_option("file", o->file, "The recording file")->required();
    cmd->add_option("--from", o->from, "First time to include, YYYY-MM-DDThh:mm:ss[.mmm] in UTC");
    cmd->add_option("--to", o->to, "Last time to include, YYYY-MM-DDThh:mm:ss[.mmm] in UTC");
    // The pointer is kept so that --json can exclude this flag; giving both is refused while
    // parsing.
    auto* csv = cmd->add_flag("--csv", o->csv, "CSV (the default)");
    cmd->add_flag("--json", o->json,
                  "One JSON object: device, started, tags, samples [{t, tag, value}], links [{t, time, state, reason}], "
                  "alarms [{t, time, tag, kind, state, limit, value}]; t in ms since the epoch")
        ->excludes(csv);
    cmd->callback([&action, o] { action = [o] { return run(*o); }; });
}

}  // namespace vantrel::cli
