// export: a recording as CSV (one column per tag, one row per poll) or JSON
// (samples, link and alarm events), for a time range or the whole file.
#include <cerrno>
#include <cstring>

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

// Text a recording holds as it came from a PLC or a file: bytes that are not UTF-8 become U+FFFD.
std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }
std::string text_json(const std::string& text) { return dump(Json(text)); }

// kOk once everything reached the output; a full disk or a closed pipe is a failure, not a success.
// failed_with: the system's reason of a write that failed before, if one did.
int output_written(std::ostream& out, int failed_with) {
    if (out) {
        errno = 0;
        out.flush();
        if (!out) failed_with = errno;
    }
    if (out) return kOk;
    std::cerr << "Cannot write the export" << (failed_with ? std::string(": ") + std::strerror(failed_with) : std::string())
              << "\n";
    return kFailed;
}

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
    if (!o.json) {
        auto rows = rec::write_csv(*reader, range, std::cout);
        if (!rows) {
            std::cout.flush();
            std::cerr << o.file << ": " << rows.error().text << "\n";
            return kFailed;
        }
        return output_written(std::cout, std::cout ? 0 : errno);
    }
    // Links and alarms are few: read first, so that a failure comes before any output.
    auto links = reader->links(range);
    auto alarms = reader->alarms(range);
    if (!links || !alarms) {
        std::cerr << o.file << ": " << (!links ? links.error() : alarms.error()).text << "\n";
        return kFailed;
    }
    const auto& tags = reader->tags();
    const auto tag_name = [&](std::size_t i) { return i < tags.size() ? tags[i].name : std::string(); };
    std::ostream& out = std::cout;
    out << "{\"device\":" << text_json(reader->meta().device)
        << ",\"started\":" << text_json(rec::iso_utc(reader->meta().started_ms)) << ",\"tags\":";
    Json tag_list = Json::array();
    for (const auto& t : tags)
        tag_list.push_back({{"name", t.name}, {"address", t.address}, {"type", t.type}, {"unit", t.unit}});
    out << dump(tag_list) << ",\"samples\":[";
    // Samples are written as they are read: millions of them must not be held in memory at once.
    bool first = true;
    int failed_with = 0;
    auto r = reader->samples(range, [&](const rec::Sample& s) {
        if (!out) return;  // the output is gone (a full disk); the failure is told below
        out << (first ? "" : ",") << dump({{"t", s.t_ms}, {"tag", tag_name(s.tag)}, {"value", value_json(s.value)}});
        if (!out) failed_with = errno;
        first = false;
    });
    if (!r) {
        out.flush();
        std::cerr << o.file << ": " << r.error().text << "\n";
        return kFailed;
    }
    Json link_list = Json::array();
    for (const auto& l : *links)
        link_list.push_back({{"t", l.t_ms}, {"time", rec::iso_utc(l.t_ms)}, {"state", rec::link_change_name(l.state)},
                             {"reason", l.reason}});
    Json alarm_list = Json::array();
    for (const auto& a : *alarms)
        alarm_list.push_back({{"t", a.t_ms}, {"time", rec::iso_utc(a.t_ms)}, {"tag", tag_name(a.tag)},
                              {"kind", a.kind}, {"state", a.state}, {"limit", a.limit}, {"value", a.value}});
    if (out) out << "],\"links\":" << dump(link_list) << ",\"alarms\":" << dump(alarm_list) << "}\n";
    return output_written(out, failed_with ? failed_with : out ? 0 : errno);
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
