/*
 * Decides from one value at a time whether a limit alarm raises or clears, keeping only the active
 * flag and the time the value first went past.
 */
#include "ostra/record/limit_monitor.hpp"

namespace ostra::record {

std::string_view limit_kind_name(LimitKind k) { return k == LimitKind::High ? "high" : "low"; }

LimitChange LimitMonitor::update(std::int64_t t_ms, double value, double limit) {
    const bool high = s_.kind == LimitKind::High;
    if (active_) {
        // High with limit 1500 and hysteresis 10 clears below 1490; exactly 1490 stays active.
        const bool back = high ? value < limit - s_.hysteresis : value > limit + s_.hysteresis;
        if (!back) return LimitChange::None;
        active_ = false;
        past_since_.reset();
        return LimitChange::Clear;
    }
    const bool past = high ? value > limit : value < limit;
    if (!past) {
        past_since_.reset();
        return LimitChange::None;
    }
    // With a delay of 2000, past since 1000, the first update at 3000 or later raises. A zero
    // delay raises at once.
    if (!past_since_) past_since_ = t_ms;
    if (t_ms - *past_since_ < s_.delay_ms) return LimitChange::None;
    active_ = true;
    return LimitChange::Raise;
}

}  // namespace ostra::record
