/*
 * Runs each alarm's poll values through its limit monitor and feeds the resulting raise or clear
 * into the alarm's acknowledge state. Each change of state is appended to the caller's list as a
 * transition, which event() turns into the form a recording stores. Acknowledgements take the same
 * state table but bypass the monitor, so they never affect when a condition raises or clears.
 */
#include "ostra/record/alarm_set.hpp"

namespace ostra::record {

std::string_view transition_name(AlarmInput in) {
    switch (in) {
        case AlarmInput::Raise: return "raised";
        case AlarmInput::Clear: return "cleared";
        case AlarmInput::Acknowledge: return "acknowledged";
    }
    return "raised";
}

// entries_ runs parallel to defs_: the same index means the same alarm in both, and in every
// transition.
AlarmSet::AlarmSet(std::vector<AlarmDef> defs) : defs_(std::move(defs)) {
    entries_.reserve(defs_.size());
    for (const auto& d : defs_) entries_.push_back({LimitMonitor(d.settings)});
}

void AlarmSet::update(std::int64_t t_ms, const std::vector<std::optional<SampleValue>>& values,
                      std::vector<AlarmTransition>& out) {
    // Gives nullopt for an index beyond the poll's values, a tag without a value, and a value that
    // number_of cannot turn into a number.
    auto number_at = [&](std::size_t i) -> std::optional<double> {
        if (i >= values.size() || !values[i]) return std::nullopt;
        return number_of(*values[i]);
    };
    for (std::size_t i = 0; i < defs_.size(); ++i) {
        auto& e = entries_[i];
        const auto value = number_at(defs_[i].tag);
        const auto limit = std::holds_alternative<double>(defs_[i].limit) ? std::optional(std::get<double>(defs_[i].limit))
                                                                          : number_at(std::get<std::size_t>(defs_[i].limit));
        if (!value || !limit) {
            // A delay that was running starts again from the next usable value, while the state
            // and the last numbers stay.
            e.monitor.no_value();
            continue;
        }
        // Kept on every usable poll, not just on changes, because an acknowledgement arrives
        // without values and reports these.
        e.last_value = *value;
        e.last_limit = *limit;
        const auto change = e.monitor.update(t_ms, *value, *limit);
        if (change == LimitChange::None) continue;
        const auto in = change == LimitChange::Raise ? AlarmInput::Raise : AlarmInput::Clear;
        e.state = next_state(e.state, in);
        out.push_back({i, in, e.state, t_ms, *value, *limit});
    }
}

void AlarmSet::acknowledge(std::size_t alarm, std::int64_t t_ms, std::vector<AlarmTransition>& out) {
    if (alarm >= entries_.size()) return;
    auto& e = entries_[alarm];
    const auto next = next_state(e.state, AlarmInput::Acknowledge);
    // Nothing to acknowledge, as in Normal or ActiveAcked, so a repeated acknowledgement adds no
    // second event.
    if (next == e.state) return;
    e.state = next;
    out.push_back({alarm, AlarmInput::Acknowledge, next, t_ms, e.last_value, e.last_limit});
}

void AlarmSet::acknowledge_all(std::int64_t t_ms, std::vector<AlarmTransition>& out) {
    for (std::size_t i = 0; i < entries_.size(); ++i) acknowledge(i, t_ms, out);
}

// t.alarm must be an index into this set's alarms; it is not checked.
AlarmEvent AlarmSet::event(const AlarmTransition& t) const {
    const auto& d = defs_[t.alarm];
    return {t.t_ms, d.tag, std::string(limit_kind_name(d.settings.kind)), std::string(transition_name(t.input)), t.limit,
            t.value};
}

}  // namespace ostra::record
