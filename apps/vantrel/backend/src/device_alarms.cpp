/*
 * Turns alarm settings into limit checks on a device's tags and keeps the rows shown for them.
 * make() checks the settings and builds one list of distinct tags, which the alarms point into by
 * index. plan_read() maps that list onto the values of a poll, and update() follows the map to
 * feed the alarm set. The transitions that come back become notices and refresh the rows. One
 * mutex guards the set and the rows, so updating, acknowledging and listing may overlap.
 */
#include "vantrel/device_alarms.hpp"

#include <cmath>

#include "ostra/record/export_csv.hpp"
#include "vantrel/records.hpp"
#include "vantrel/sample_values.hpp"

namespace vantrel {

namespace rec = ostra::record;
using ostra::s7::S7DataType;
using ostra::s7::S7Tag;

namespace {

// A day: the longest wait the CLI's alarms take too.
constexpr double kMaxDelayS = 86400;

// Types whose values arrive as text: no limit can be compared with them.
bool text_valued(S7DataType t) {
    switch (t) {
        case S7DataType::String: case S7DataType::WString: case S7DataType::Char: case S7DataType::WChar:
        case S7DataType::Date: case S7DataType::TimeOfDay: case S7DataType::DateAndTime: case S7DataType::DTL:
        case S7DataType::LTimeOfDay: case S7DataType::LDateAndTime:
            return true;
        default:
            return false;
    }
}

// Uses the CSV export's formatting, so a number reads the same in an alarm's text as in an
// exported file.
std::string number_text(double v) { return rec::csv_cell(rec::SampleValue(v)); }

// The alarm's state as the page lists it: what needs a person's eye first.
std::string_view shown_state(rec::AlarmState s) {
    switch (s) {
        case rec::AlarmState::ActiveUnacked: return "active";
        case rec::AlarmState::ClearedUnacked: return "cleared";
        // list() shows an alarm only once it has had a transition, so a Normal one there has been
        // through an alarm and is not merely untouched.
        case rec::AlarmState::ActiveAcked:
        case rec::AlarmState::Normal: return "acknowledged";
    }
    return "acknowledged";
}

}  // namespace

// If either tag has a symbol, the symbols alone decide, so a symbolic tag never equals an absolute
// one. For two absolute tags the type and count matter too: the same bytes read as another type
// are another place.
bool same_place(const S7Tag& a, const S7Tag& b) {
    if (!a.symbol.empty() || !b.symbol.empty()) return a.symbol == b.symbol;
    return a.area == b.area && a.db_number == b.db_number && a.byte_offset == b.byte_offset && a.bit == b.bit &&
           a.count == b.count && a.data_type == b.data_type;
}

Read<AlarmSpec> JsonReader<AlarmSpec>::read(const Json& v) {
    static constexpr RecordField<AlarmSpec> kFields[] = {
        {"tag", false, read_member<&AlarmSpec::tag>},
        {"kind", false, read_member<&AlarmSpec::kind>},
        {"limit", false, read_member<&AlarmSpec::limit>},
        {"hysteresis", true, read_member<&AlarmSpec::hysteresis>},
        {"delayS", true, read_member<&AlarmSpec::delay_s>},
    };
    return read_record<AlarmSpec>(v, "AlarmSpec", kFields, 3);
}

std::expected<std::shared_ptr<DeviceAlarms>, std::string> DeviceAlarms::make(const std::vector<AlarmSpec>& specs,
                                                                              Json defined) {
    std::vector<S7Tag> tags;
    std::vector<std::string> names;
    // The place of a tag in `tags`, added once however many alarms use it.
    auto place = [&](const TagSpec& spec, std::size_t n) -> std::expected<std::size_t, std::string> {
        auto tag = spec.to_tag();
        if (!tag) return std::unexpected("Alarm " + std::to_string(n) + ": " + tag.error());
        if (text_valued(tag->data_type))
            return std::unexpected("Alarm " + std::to_string(n) + ": " + spec.address + " is a " +
                                   std::string(tag->data_type.name()) + "; a limit needs a number");
        for (std::size_t i = 0; i < tags.size(); ++i)
            if (same_place(tags[i], *tag)) return i;
        tags.push_back(*tag);
        // The first alarm to use a place names it. A later alarm that gives the same place another
        // name is shown under this one.
        names.push_back(spec.name && !spec.name->empty() ? *spec.name : spec.address);
        return tags.size() - 1;
    };
    std::vector<rec::AlarmDef> defs;
    for (std::size_t i = 0; i < specs.size(); ++i) {
        const auto& s = specs[i];
        const auto n = i + 1;
        const auto say = [n](const std::string& what) { return std::unexpected("Alarm " + std::to_string(n) + ": " + what); };
        rec::AlarmDef d;
        if (s.kind == "high") d.settings.kind = rec::LimitKind::High;
        else if (s.kind == "low") d.settings.kind = rec::LimitKind::Low;
        else return say("kind must be high or low, not '" + s.kind + "'");
        // isfinite comes first because NaN fails every comparison and would pass the test for
        // values below 0.
        if (!std::isfinite(s.hysteresis) || s.hysteresis < 0) return say("hysteresis must be a number of 0 or more");
        if (!std::isfinite(s.delay_s) || s.delay_s < 0 || s.delay_s > kMaxDelayS)
            return say("the delay must lie within 0 to " + std::to_string(int(kMaxDelayS)) + " seconds");
        d.settings.hysteresis = s.hysteresis;
        // Rounded to whole milliseconds: 1.5 s gives 1500, and 0.0004 s gives 0, which is no
        // delay.
        d.settings.delay_ms = std::llround(s.delay_s * 1000);
        auto tag = place(s.tag, n);
        if (!tag) return std::unexpected(tag.error());
        d.tag = *tag;
        std::string limit_text;
        if (s.limit.is_number()) {
            const double limit = s.limit.get<double>();
            if (!std::isfinite(limit)) return say("the limit must be a finite number");
            d.limit = limit;
            limit_text = number_text(limit);
        } else if (s.limit.is_object()) {
            auto spec = read_json<TagSpec>(s.limit);
            if (!spec) return say("the limit's tag: " + spec.error());
            auto limit = place(*spec, n);
            if (!limit) return std::unexpected(limit.error());
            // The type held by d.limit carries its meaning: a double is a fixed limit, a size_t an
            // index into tags. entry() tells the two apart that way.
            d.limit = *limit;
            limit_text = names[*limit];
        } else {
            return say("the limit must be a number or a tag, not " + describe_found(s.limit));
        }
        // A high alarm on Temp whose limit is the tag MaxTemp reads "Temp > MaxTemp".
        d.text = names[d.tag] + (d.settings.kind == rec::LimitKind::High ? " > " : " < ") + limit_text;
        defs.push_back(std::move(d));
    }
    return std::shared_ptr<DeviceAlarms>(new DeviceAlarms(std::move(defs), std::move(tags), std::move(names), std::move(defined)));
}

// shown_ takes its size from set_, so set_ must be declared before it in the class: members are
// initialised in the order of declaration, not of this list.
DeviceAlarms::DeviceAlarms(std::vector<rec::AlarmDef> defs, std::vector<S7Tag> tags, std::vector<std::string> names,
                           Json defined)
    : tags_(std::move(tags)), names_(std::move(names)), defined_(std::move(defined)), set_(std::move(defs)),
      shown_(set_.defs().size()) {}

// at[i] is where the value of tags_[i] will stand in a read of the polled tags followed by the
// extra ones. With three polled tags and two alarm tags, the first equal to polled[1] and the
// second not polled, at is {1, 3} and extra holds the second. The values given to update() must
// keep that order.
AlarmReadPlan DeviceAlarms::plan_read(const std::vector<S7Tag>& polled) const {
    AlarmReadPlan plan;
    for (const auto& t : tags_) {
        std::optional<std::size_t> at;
        for (std::size_t i = 0; i < polled.size() && !at; ++i)
            if (same_place(polled[i], t)) at = i;
        for (std::size_t i = 0; i < plan.extra.size() && !at; ++i)
            if (same_place(plan.extra[i], t)) at = polled.size() + i;
        if (!at) {
            at = polled.size() + plan.extra.size();
            plan.extra.push_back(t);
        }
        plan.at.push_back(*at);
    }
    return plan;
}

std::vector<AlarmNotice> DeviceAlarms::update(std::int64_t t_ms, const AlarmReadPlan& plan,
                                              const std::vector<std::optional<ostra::s7::S7Value>>& values) {
    std::vector<std::optional<ostra::s7::S7Value>> mine;
    mine.reserve(plan.at.size());
    // A position past the end of the values counts as a missing value, so a shorter read does not
    // reach out of bounds.
    for (auto at : plan.at) mine.push_back(at < values.size() ? values[at] : std::nullopt);
    const auto samples = to_samples(mine);
    // The conversion above works on locals alone, so the lock is taken only for the set and the
    // rows.
    std::lock_guard lk(m_);
    std::vector<rec::AlarmTransition> ts;
    set_.update(t_ms, samples, ts);
    return notices(ts);
}

// Gives the set one empty sample for each tag at this time. What it reports back is not made into
// notices, and the shown rows stay as they were.
void DeviceAlarms::no_values(std::int64_t t_ms) {
    std::lock_guard lk(m_);
    std::vector<rec::AlarmTransition> ts;
    set_.update(t_ms, std::vector<std::optional<rec::SampleValue>>(tags_.size()), ts);
}

// Without an index, all alarms are acknowledged at once. Indexes count from 0 here, while the
// messages of make() count alarms from 1.
std::expected<std::vector<AlarmNotice>, std::string> DeviceAlarms::acknowledge(std::optional<std::size_t> alarm,
                                                                               std::int64_t t_ms) {
    std::lock_guard lk(m_);
    if (alarm && *alarm >= set_.defs().size())
        return std::unexpected("No alarm " + std::to_string(*alarm) + ": the device has " +
                               std::to_string(set_.defs().size()));
    std::vector<rec::AlarmTransition> ts;
    if (alarm) set_.acknowledge(*alarm, t_ms, ts);
    else set_.acknowledge_all(t_ms, ts);
    return notices(ts);
}

// The caller must hold m_, since this reads set_ and writes shown_.
std::vector<AlarmNotice> DeviceAlarms::notices(const std::vector<rec::AlarmTransition>& ts) {
    std::vector<AlarmNotice> out;
    for (const auto& t : ts) {
        auto& s = shown_[t.alarm];
        // Written before entry() is called below, which reads this row to build the notice's JSON.
        s = {true, t.t_ms, t.value, t.limit};
        const auto& d = set_.defs()[t.alarm];
        const auto name = std::string(rec::transition_name(t.input));
        out.push_back({entry(t.alarm), name,
                       "ALARM " + name + ": " + d.text + " (value " + number_text(t.value) + ", limit " +
                           number_text(t.limit) + ")",
                       tags_[d.tag], set_.event(t)});
    }
    return out;
}

// Time, value and limit are those of the last noticed transition, while the state is asked of the
// set as it is now. The caller must hold m_.
Json DeviceAlarms::entry(std::size_t alarm) const {
    const auto& d = set_.defs()[alarm];
    const auto& s = shown_[alarm];
    const auto state = set_.state(alarm);
    Json j = Json::object();
    j["index"] = alarm;
    j["time"] = s.t_ms;
    j["tag"] = names_[d.tag];
    j["kind"] = rec::limit_kind_name(d.settings.kind);
    j["limit"] = s.limit;
    // Null for a fixed limit. For a limit read from a tag, "limit" still holds the number that
    // applied at the transition.
    j["limitTag"] = std::holds_alternative<std::size_t>(d.limit) ? Json(names_[std::get<std::size_t>(d.limit)]) : Json(nullptr);
    j["value"] = s.value;
    j["state"] = shown_state(state);
    j["active"] = rec::is_active(state);
    j["acknowledged"] = !rec::is_unacked(state);
    j["text"] = d.text;
    return j;
}

Json DeviceAlarms::list() const {
    std::lock_guard lk(m_);
    Json out = Json::array();
    for (std::size_t i = 0; i < shown_.size(); ++i)
        if (shown_[i].seen) out.push_back(entry(i));
    return out;
}

std::size_t DeviceAlarms::active_unacked() const {
    std::lock_guard lk(m_);
    std::size_t n = 0;
    // shown_ has one row for each alarm, seen or not, so its size covers the whole set. The
    // comparison adds 0 or 1.
    for (std::size_t i = 0; i < shown_.size(); ++i) n += set_.state(i) == rec::AlarmState::ActiveUnacked;
    return n;
}

}  // namespace vantrel
