/*
 * Converts wall-clock time between ISO text, calendar fields and milliseconds since 1970, and maps
 * CPU commands to their names and back. Both epoch conversions treat the fields as if they were
 * UTC, so a round trip needs no time zone. Only the reading of the host clock applies a zone
 * offset, before it uses the same conversion from milliseconds.
 */
#include <chrono>
#include <cstdio>
#include <ctime>

#include "ostra/s7/types.hpp"

namespace ostra::s7 {

namespace {
namespace chr = std::chrono;

// Demands exactly `n` decimal digits, so signs and blanks fail. Callers ask for four at most,
// which cannot overflow.
std::optional<unsigned> digits(std::string_view s, std::size_t at, std::size_t n) {
    if (at + n > s.size()) return std::nullopt;
    unsigned v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        v = v * 10 + unsigned(s[i] - '0');
    }
    return v;
}
}  // namespace

std::string PlcDateTime::iso_text() const {
    // A four-digit year gives 23 characters plus the terminator, and snprintf cuts off rather than
    // overruns.
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02u:%02u:%02u.%03u", year, month, day, hour, minute, second,
                  millisecond);
    return buf;
}

std::expected<PlcDateTime, std::string> PlcDateTime::parse_iso(std::string_view text) {
    // Built before the zone letter is removed, so the message quotes the text as it was typed.
    const std::string bad = "Invalid date and time: '" + std::string(text) +
                            "' (expected YYYY-MM-DDThh:mm:ss, optionally with .mmm)";
    // A trailing zone designator is ignored: the PLC keeps wall-clock time only.
    if (!text.empty() && (text.back() == 'Z' || text.back() == 'z')) text.remove_suffix(1);
    // Only these two lengths pass, which keeps the fixed positions read below within the text.
    if (text.size() != 19 && text.size() != 23) return std::unexpected(bad);
    if (text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't' && text[10] != ' ') ||
        text[13] != ':' || text[16] != ':')
        return std::unexpected(bad);
    const auto y = digits(text, 0, 4), mo = digits(text, 5, 2), d = digits(text, 8, 2), h = digits(text, 11, 2),
               mi = digits(text, 14, 2), s = digits(text, 17, 2);
    // Zero stands for milliseconds that were not typed; in the long form a wrong separator or
    // digit turns this into nullopt.
    std::optional<unsigned> ms = 0u;
    if (text.size() == 23) ms = text[19] == '.' ? digits(text, 20, 3) : std::nullopt;
    if (!y || !mo || !d || !h || !mi || !s || !ms) return std::unexpected(bad);
    const chr::year_month_day ymd{chr::year(int(*y)), chr::month(*mo), chr::day(*d)};
    // ok() knows month lengths and leap years: 2023-02-29 fails, 2024-02-29 passes. Second 60 is
    // refused.
    if (!ymd.ok() || *h > 23 || *mi > 59 || *s > 59) return std::unexpected(bad);
    // The PLC's clock holds two year digits: 1990 to 2089.
    if (*y < 1990 || *y > 2089) return std::unexpected("Year " + std::to_string(*y) + " is outside 1990 to 2089");
    return PlcDateTime{int(*y), *mo, *d, *h, *mi, *s, *ms};
}

std::int64_t PlcDateTime::epoch_ms() const {
    const chr::sys_days days{chr::year_month_day{chr::year(year), chr::month(month), chr::day(day)}};
    const auto t = days + chr::hours(hour) + chr::minutes(minute) + chr::seconds(second) + chr::milliseconds(millisecond);
    return chr::duration_cast<chr::milliseconds>(t.time_since_epoch()).count();
}

PlcDateTime PlcDateTime::from_epoch_ms(std::int64_t ms) {
    const chr::sys_time<chr::milliseconds> t{chr::milliseconds(ms)};
    // floor rounds towards the past, so times before 1970 work: -1 ms becomes day 1969-12-31 with
    // 23:59:59.999 left over. A truncating cast would leave a negative time of day.
    const auto days = chr::floor<chr::days>(t);
    const chr::year_month_day ymd{days};
    const chr::hh_mm_ss hms{t - days};
    return PlcDateTime{int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()), unsigned(hms.hours().count()),
                       unsigned(hms.minutes().count()), unsigned(hms.seconds().count()),
                       unsigned(hms.subseconds().count())};
}

// Shifts the UTC count by the local offset and splits the result as if it were UTC: two hours
// east, tm_gmtoff is 7200 and 7200000 ms are added. The offset is the one in force now, daylight
// saving included.
PlcDateTime PlcDateTime::host_now() {
    const auto now = chr::system_clock::now();
    const std::time_t secs = chr::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&secs, &local);
    const auto ms = chr::duration_cast<chr::milliseconds>(now.time_since_epoch()).count();
    return from_epoch_ms(ms + std::int64_t(local.tm_gmtoff) * 1000);
}

namespace {
// Indexed by the numeric value of CpuCommand, so the order must follow the enumerators in both
// directions.
constexpr std::string_view kCommandNames[] = {"stop", "warm-restart", "cold-restart", "compress", "copy-ram-to-rom"};
}

// No range check: the value must be 0 to 4.
std::string_view cpu_command_name(CpuCommand c) { return kCommandNames[static_cast<std::size_t>(c)]; }

// Exact, case-sensitive comparison: "Stop" gives nullopt.
std::optional<CpuCommand> cpu_command_from_name(std::string_view name) {
    for (std::size_t i = 0; i < std::size(kCommandNames); ++i)
        if (kCommandNames[i] == name) return static_cast<CpuCommand>(i);
    return std::nullopt;
}

}  // namespace ostra::s7
