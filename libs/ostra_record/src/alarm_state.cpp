/*
 * Holds the alarm state machine as a table of transitions, searched linearly by next_state, and
 * the names of the states. An alarm returns to Normal only after it has both cleared and been
 * acknowledged, in either order.
 */
#include "ostra/record/alarm_state.hpp"

namespace ostra::record {

namespace {
// One row of the table: in state from, input in leads to state to.
struct Step {
    AlarmState from;
    AlarmInput in;
    AlarmState to;
};
// Every change there is; any other pair leaves the state as it is.
constexpr Step kSteps[] = {
    {AlarmState::Normal, AlarmInput::Raise, AlarmState::ActiveUnacked},
    {AlarmState::ActiveUnacked, AlarmInput::Acknowledge, AlarmState::ActiveAcked},
    {AlarmState::ActiveUnacked, AlarmInput::Clear, AlarmState::ClearedUnacked},
    {AlarmState::ActiveAcked, AlarmInput::Clear, AlarmState::Normal},
    {AlarmState::ClearedUnacked, AlarmInput::Acknowledge, AlarmState::Normal},
    {AlarmState::ClearedUnacked, AlarmInput::Raise, AlarmState::ActiveUnacked},
};
}  // namespace

AlarmState next_state(AlarmState s, AlarmInput in) {
    for (const auto& step : kSteps)
        if (step.from == s && step.in == in) return step.to;
    // For example, Acknowledge in Normal stays Normal; callers can compare the result with the old
    // state to see whether anything happened.
    return s;
}

std::string_view alarm_state_name(AlarmState s) {
    switch (s) {
        case AlarmState::Normal: return "normal";
        case AlarmState::ActiveUnacked: return "active";
        case AlarmState::ActiveAcked: return "active_acked";
        case AlarmState::ClearedUnacked: return "cleared_unacked";
    }
    return "normal";
}

}  // namespace ostra::record
