#pragma once
// An alarm's state as an operator sees it: whether its condition holds and
// whether someone has acknowledged it. Pure; the table lives in alarm_state.cpp.
#include <string_view>

namespace ostra::record {

enum class AlarmState : unsigned char {
    Normal,          // condition off, nothing to acknowledge
    ActiveUnacked,   // condition on, not yet acknowledged
    ActiveAcked,     // condition on, acknowledged
    ClearedUnacked,  // condition off again, but nobody acknowledged it
};

enum class AlarmInput : unsigned char {
    Raise,        // the condition came on (after its delay)
    Clear,        // the condition went off (past its hysteresis)
    Acknowledge,  // an operator acknowledged
};

AlarmState next_state(AlarmState s, AlarmInput in);
std::string_view alarm_state_name(AlarmState s);
inline bool is_active(AlarmState s) { return s == AlarmState::ActiveUnacked || s == AlarmState::ActiveAcked; }
inline bool is_unacked(AlarmState s) { return s == AlarmState::ActiveUnacked || s == AlarmState::ClearedUnacked; }

}  // namespace ostra::record
