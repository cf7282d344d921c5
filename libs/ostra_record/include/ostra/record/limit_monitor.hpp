#pragma once
// Watches one value against one limit: raises once the value has stayed past the
// limit for the delay, clears once it is back inside by the hysteresis.
#include <cstdint>
#include <optional>
#include <string_view>

namespace ostra::record {

enum class LimitKind : unsigned char {
    High,  // past the limit means above it
    Low,   // past the limit means below it
};
std::string_view limit_kind_name(LimitKind k);

struct LimitSettings {
    LimitKind kind = LimitKind::High;
    double hysteresis = 0;     // how far back inside the value must come to clear
    std::int64_t delay_ms = 0; // how long the value must stay past the limit to raise
};

enum class LimitChange : unsigned char { None, Raise, Clear };

class LimitMonitor {
public:
    explicit LimitMonitor(LimitSettings s) : s_(s) {}
    // The limit is given each time, since it may be another tag's value.
    LimitChange update(std::int64_t t_ms, double value, double limit);
    // No value (a gap or a failed read): a pending delay starts over; an active alarm stays.
    void no_value() { past_since_.reset(); }
    bool active() const { return active_; }
    const LimitSettings& settings() const { return s_; }

private:
    LimitSettings s_;
    bool active_ = false;
    std::optional<std::int64_t> past_since_;
};

}  // namespace ostra::record
