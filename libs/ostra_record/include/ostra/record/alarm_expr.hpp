#pragma once
// The text form of a limit alarm, as `watch --alarm` takes it:
//   TAG > LIMIT [hyst=X] [delay=S]     TAG < LIMIT [hyst=X] [delay=S]
// LIMIT is a number or another tag ("DB1.DBD8 > DB1.DBD12"); hyst is in the tag's
// unit, delay in seconds. Tags are addresses or names as elsewhere, without spaces.
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "ostra/record/limit_monitor.hpp"

namespace ostra::record {

struct AlarmExpr {
    std::string tag;
    LimitKind kind = LimitKind::High;
    std::variant<double, std::string> limit;  // a number or a tag's text
    double hysteresis = 0;
    double delay_s = 0;
    std::string text;  // "DB1.DBD0 > 1500", as it shows in output
};

// The error names what is wrong, e.g. "expected > or < in 'DB1.DBD0 = 5'".
std::expected<AlarmExpr, std::string> parse_alarm_expr(std::string_view text);

}  // namespace ostra::record
