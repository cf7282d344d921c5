#include "cli_polled.hpp"

#include <cmath>

#include "ostra/s7/date_time.hpp"

#include "ostra/record/alarm_expr.hpp"
#include "ostra/record/export_csv.hpp"
#include "vantrel/tag_values.hpp"

namespace vantrel::cli {

using ostra::record::AlarmDef;

const char* const kAlarmHelp =
    "Limit alarm, repeatable: 'TAG > LIMIT [hyst=X] [delay=S]' or 'TAG < LIMIT ...'. LIMIT is a number or "
    "another tag; it raises once the value has stayed past LIMIT for S seconds and clears once it is back "
    "inside by X, e.g. 'DB1.DBD0 > 1500 hyst=5 delay=2', 'DB1.DBD8 > DB1.DBD12'";

namespace {
// The layout's own entry for a name: its address, type and unit.
const ostra::layout::LayoutTag* layout_entry(const LoadedLayout* layout, const std::string& name) {
    // Searches block members before the tag table, and the first match wins. The pointer refers
    // into the layout's project and is valid only as long as that is.
    if (!layout) return nullptr;
    for (const auto& b : layout->project.blocks)
        for (const auto& m : b.members)
            if (m.name == name) return &m;
    for (const auto& t : layout->project.tags)
        if (t.name == name) return &t;
    return nullptr;
}
}  // namespace

std::optional<std::size_t> PolledTags::add(const std::string& arg, const LoadedLayout* layout) {
    auto tag = parse_target(arg, layout, by_name);
    if (!tag) {
        std::cerr << tag.error() << "\n";
        return std::nullopt;
    }
    for (std::size_t i = 0; i < tags.size(); ++i)
        if (tags[i] == *tag) return i;
    return append(arg, layout);
}

std::optional<std::size_t> PolledTags::append(const std::string& arg, const LoadedLayout* layout) {
    auto tag = parse_target(arg, layout, by_name);
    if (!tag) {
        std::cerr << tag.error() << "\n";
        return std::nullopt;
    }
    // A name is kept whole (it may hold a colon in quotes); its type is the CPU's, unknown yet.
    const auto name = tag->symbol.empty() ? arg.substr(0, arg.find(':')) : arg;
    ostra::record::TagInfo info{name, name, tag->symbol.empty() ? std::string(tag->data_type.name()) : std::string(), ""};
    if (const auto* e = layout_entry(layout, arg)) info = {arg, e->address, e->type, e->unit};
    tags.push_back(std::move(*tag));
    infos.push_back(std::move(info));
    return tags.size() - 1;
}

// Tags added for earlier alarms stay in polled when a later text fails, so the caller should give
// up on nullopt, not carry on with that list.
std::optional<std::vector<AlarmDef>> resolve_alarms(const std::vector<std::string>& texts, PolledTags& polled,
                                                    const LoadedLayout* layout) {
    std::vector<AlarmDef> defs;
    for (const auto& text : texts) {
        auto e = ostra::record::parse_alarm_expr(text);
        if (!e) {
            std::cerr << "--alarm: " << e.error() << "\n";
            return std::nullopt;
        }
        auto tag = polled.add(e->tag, layout);
        if (!tag) return std::nullopt;
        AlarmDef d;
        d.tag = *tag;
        // The delay is turned from seconds into whole milliseconds by rounding: delay=2 gives 2000
        // and delay=0.25 gives 250.
        d.settings = {e->kind, e->hysteresis, std::llround(e->delay_s * 1000)};
        d.text = e->text;
        // A number is stored as it is; a tag name is polled as well and stored as its index.
        if (const auto* n = std::get_if<double>(&e->limit)) {
            d.limit = *n;
        } else {
            auto limit = polled.add(std::get<std::string>(e->limit), layout);
            if (!limit) return std::nullopt;
            d.limit = *limit;
        }
        defs.push_back(std::move(d));
    }
    return defs;
}

void print_alarm(const ostra::record::AlarmSet& set, const ostra::record::AlarmTransition& t, const PolledTags& polled,
                 bool json) {
    // t.alarm indexes the set's definitions and def.tag indexes polled, so both must come from the
    // same resolve_alarms call.
    const auto& def = set.defs()[t.alarm];
    const auto state = ostra::record::transition_name(t.input);
    if (json) {
        Json line = Json::object();
        line["time"] = t.t_ms;
        line["alarm"] = def.text;
        line["tag"] = polled.infos[def.tag].name;
        line["kind"] = ostra::record::limit_kind_name(def.settings.kind);
        line["state"] = state;
        line["value"] = t.value;
        line["limit"] = t.limit;
        // endl flushes each line, so a program reading the pipe sees the alarm at once.
        std::cout << line.dump() << std::endl;
        return;
    }
    std::cout << ostra::s7::PlcDateTime::local(std::chrono::system_clock::time_point(std::chrono::milliseconds(t.t_ms)))
                     .iso_text()
              << " ALARM " << state << ": " << def.text << " (value " << ostra::record::csv_cell(t.value) << ", limit "
              << ostra::record::csv_cell(t.limit) << ")" << std::endl;
}

}  // namespace vantrel::cli
