/*
 * Converts a PlcTime to and from eight BCD bytes, a fixed 23-character text and the host's local
 * time. The reader and the writer must agree on one byte layout, in which the three millisecond
 * digits straddle the last two bytes and share the final one with the weekday. Reading takes the
 * weekday from the wire, while parsing text works it out from the date. Failures come back as an
 * empty optional, and no state is kept between calls.
 */
#include "values/bcd_time.hpp"

#include <cstdio>
#include <ctime>

namespace ostra::s7::wire {

// The tens digit goes to the high nibble and the units to the low one, so 59 becomes 0x59.
// Hundreds are dropped.
std::uint8_t to_bcd(int v) { return std::uint8_t(((v / 10) % 10) << 4 | (v % 10)); }

std::optional<int> from_bcd(std::uint8_t b) {
    if ((b >> 4) > 9 || (b & 0x0F) > 9) return std::nullopt;
    return (b >> 4) * 10 + (b & 0x0F);
}

std::optional<PlcTime> read_bcd_time(ByteSpan b) {
    if (b.size() < 8) return std::nullopt;
    std::optional<int> f[6];
    for (int i = 0; i < 6; ++i) {
        f[i] = from_bcd(b[i]);
        if (!f[i]) return std::nullopt;
    }
    // Byte 6 holds the hundreds and tens of the milliseconds and the high nibble of byte 7 the
    // units: 0x98 and 0x7_ make 987.
    const auto ms_high = from_bcd(b[6]);
    const int ms_low = b[7] >> 4, weekday = b[7] & 0x0F;
    if (!ms_high || ms_low > 9) return std::nullopt;
    PlcTime t;
    // The pivot is 90: 90 reads as 1990 and 89 as 2089.
    t.year = *f[0] >= 90 ? 1900 + *f[0] : 2000 + *f[0];
    t.month = *f[1], t.day = *f[2], t.hour = *f[3], t.minute = *f[4], t.second = *f[5];
    t.millisecond = *ms_high * 10 + ms_low;
    t.weekday = weekday;
    if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour > 23 || t.minute > 59 || t.second > 59)
        return std::nullopt;
    return t;
}

void put_bcd_time(ByteWriter& w, const PlcTime& t) {
    w.u8(to_bcd(t.year % 100)).u8(to_bcd(t.month)).u8(to_bcd(t.day));
    w.u8(to_bcd(t.hour)).u8(to_bcd(t.minute)).u8(to_bcd(t.second));
    w.u8(to_bcd(t.millisecond / 10)).u8(std::uint8_t((t.millisecond % 10) << 4 | (t.weekday & 0x0F)));
}

std::string format_plc_time(const PlcTime& t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second, t.millisecond);
    return buf;
}

std::optional<PlcTime> parse_plc_time(std::string_view text) {
    PlcTime t;
    char tail = 0;
    // sscanf needs a terminated string, which a string_view does not promise.
    const std::string s(text);
    // The count must be exactly 7: a character left over after the milliseconds would fill tail
    // and make it 8.
    if (s.size() != 23 || std::sscanf(s.c_str(), "%4d-%2d-%2d %2d:%2d:%2d.%3d%c", &t.year, &t.month, &t.day, &t.hour,
                                      &t.minute, &t.second, &t.millisecond, &tail) != 7)
        return std::nullopt;
    using namespace std::chrono;
    const year_month_day date{year{t.year}, month{unsigned(t.month)}, day{unsigned(t.day)}};
    if (!date.ok() || t.hour < 0 || t.hour > 23 || t.minute < 0 || t.minute > 59 || t.second < 0 || t.second > 59 ||
        t.millisecond < 0)
        return std::nullopt;
    // c_encoding counts from Sunday = 0, the wire from Sunday = 1.
    t.weekday = int(weekday{sys_days{date}}.c_encoding()) + 1;
    return t;
}

PlcTime local_plc_time(std::chrono::system_clock::time_point at) {
    const auto since = at.time_since_epoch();
    const std::time_t secs = std::time_t(std::chrono::duration_cast<std::chrono::seconds>(since).count());
    std::tm tm{};
    localtime_r(&secs, &tm);
    PlcTime t;
    t.year = tm.tm_year + 1900, t.month = tm.tm_mon + 1, t.day = tm.tm_mday;
    // tm_sec may be 60 in a leap second, which read_bcd_time would refuse.
    t.hour = tm.tm_hour, t.minute = tm.tm_min, t.second = std::min(tm.tm_sec, 59);
    t.millisecond = int(std::chrono::duration_cast<std::chrono::milliseconds>(since).count() % 1000);
    if (t.millisecond < 0) t.millisecond += 1000;
    t.weekday = tm.tm_wday + 1;
    return t;
}

}  // namespace ostra::s7::wire
