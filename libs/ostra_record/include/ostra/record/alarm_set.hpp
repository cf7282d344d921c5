#pragma once
// The limit alarms of one device: each a monitor and an acknowledge state,
// fed with every poll's values. The CLI, the backend and the recorder share it.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ostra/record/alarm_state.hpp"
#include "ostra/record/limit_monitor.hpp"
#include "ostra/record/record_types.hpp"

namespace ostra::record {

struct AlarmDef {
    std::size_t tag = 0;                         // index of the watched tag in the poll's values
    LimitSettings settings;
    std::variant<double, std::size_t> limit;     // a number, or the index of the limit's tag
    std::string text;                            // "DB1.DBD0 > 1500"
};

struct AlarmTransition {
    std::size_t alarm = 0;
    AlarmInput input = AlarmInput::Raise;
    AlarmState state = AlarmState::Normal;  // after the transition
    std::int64_t t_ms = 0;
    double value = 0, limit = 0;
};
// "raised", "cleared" or "acknowledged": the state column of alarm_events.
std::string_view transition_name(AlarmInput in);

class AlarmSet {
public:
    explicit AlarmSet(std::vector<AlarmDef> defs);
    // A tag without a value (or a limit tag without one) leaves its alarm as it is.
    void update(std::int64_t t_ms, const std::vector<std::optional<SampleValue>>& values, std::vector<AlarmTransition>& out);
    // Acknowledges one alarm, or all; appends a transition for each that changed.
    void acknowledge(std::size_t alarm, std::int64_t t_ms, std::vector<AlarmTransition>& out);
    void acknowledge_all(std::int64_t t_ms, std::vector<AlarmTransition>& out);
    const std::vector<AlarmDef>& defs() const { return defs_; }
    AlarmState state(std::size_t alarm) const { return entries_[alarm].state; }
    // The alarm's event for a recording.
    AlarmEvent event(const AlarmTransition& t) const;

private:
    struct Entry {
        LimitMonitor monitor;
        AlarmState state = AlarmState::Normal;
        double last_value = 0, last_limit = 0;
    };
    std::vector<AlarmDef> defs_;
    std::vector<Entry> entries_;
};

}  // namespace ostra::record
