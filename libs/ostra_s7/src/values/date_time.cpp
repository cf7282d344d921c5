#include "values/date_time.hpp"

#include <cstdio>
#include <ctime>

#include "ostra/platform/local_time.hpp"

namespace ostra::s7 {

namespace {
namespace chr = std::chrono;

// Day 0 of the DATE count.
constexpr chr::sys_days kEpoch1990 = chr::sys_days{chr::year{1990} / chr::January / 1};

// Builds the date without judging it: February 30 comes out as a value whose ok() is false, which
// callers test.
chr::year_month_day ymd_of(const PlcDateTime& t) {
    return chr::year_month_day{chr::year{t.year}, chr::month{t.month}, chr::day{t.day}};
}

// Exactly `n` decimal digits at `at`.
std::optional<unsigned> digits(std::string_view s, std::size_t at, std::size_t n) {
    // Checked before the loop so that no index runs past the text.
    if (at + n > s.size()) return std::nullopt;
    unsigned v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        v = v * 10 + unsigned(s[i] - '0');
    }
    return v;
}

// "hh:mm:ss[.f…]" from `at` to the end of the text, into `out`.
bool parse_clock(std::string_view s, std::size_t at, int fraction_digits, PlcDateTime& out) {
    // The length test must come first, as it makes reading the two separators valid.
    if (s.size() < at + 8 || s[at + 2] != ':' || s[at + 5] != ':') return false;
    const auto h = digits(s, at, 2), m = digits(s, at + 3, 2), sec = digits(s, at + 6, 2);
    if (!h || !m || !sec || *h > 23 || *m > 59 || *sec > 59) return false;
    // The clock fields are written before the fraction is read, so out may be half filled when
    // this returns false. Callers then discard it.
    out.hour = *h, out.minute = *m, out.second = *sec, out.nanosecond = 0;
    std::size_t i = at + 8;
    if (i == s.size()) return true;
    if (s[i] != '.') return false;
    const std::size_t n = s.size() - i - 1;
    // A lone dot is refused, and so are more digits than the caller allows. fraction_digits should
    // not exceed 9, the number of digits in a nanosecond count.
    if (n == 0 || n > std::size_t(fraction_digits)) return false;
    const auto f = digits(s, i + 1, n);
    if (!f) return false;
    std::uint32_t nanos = *f;
    // Scales the digits up to nanoseconds: ".5" has n = 1, so 5 is multiplied by ten eight times
    // and gives 500,000,000.
    for (std::size_t k = n; k < 9; ++k) nanos *= 10;
    out.nanosecond = nanos;
    return true;
}

// Indexed by DateTimeField in DateTimeFault::text, so the order must follow that enum.
constexpr std::string_view kFieldNames[] = {"year", "month", "day", "hour", "minute", "second", "second's fraction", "weekday"};

// Returns t unchanged or the first fault found. The year's range is not tested, because it differs
// between the formats and their callers test it.
std::expected<PlcDateTime, DateTimeFault> checked(const PlcDateTime& t) {
    auto out = [](DateTimeField f, unsigned v) { return std::unexpected(DateTimeFault{DateTimeFault::OutOfRange, f, v}); };
    if (t.month < 1 || t.month > 12) return out(DateTimeField::Month, t.month);
    // With the month known to be good, a date that is not ok is blamed on the day: 2023-02-29
    // reports day 29.
    if (!ymd_of(t).ok()) return out(DateTimeField::Day, t.day);
    if (t.hour > 23) return out(DateTimeField::Hour, t.hour);
    if (t.minute > 59) return out(DateTimeField::Minute, t.minute);
    if (t.second > 59) return out(DateTimeField::Second, t.second);
    if (t.nanosecond > 999'999'999) return out(DateTimeField::Fraction, t.nanosecond);
    return t;
}
}  // namespace

std::string DateTimeFault::text() const {
    const std::string_view name = kFieldNames[std::size_t(field)];
    char buf[80];
    if (kind == NotBcd) {
        // The name is a string_view, so its length is passed along rather than relying on a
        // terminator.
        std::snprintf(buf, sizeof buf, "the %.*s byte 0x%02X is not BCD", int(name.size()), name.data(), value);
    } else {
        std::snprintf(buf, sizeof buf, "the %.*s %u is out of range", int(name.size()), name.data(), value);
    }
    return buf;
}

std::optional<unsigned> from_bcd(std::uint8_t b) {
    if ((b >> 4) > 9 || (b & 0x0F) > 9) return std::nullopt;
    return unsigned(b >> 4) * 10 + (b & 0x0F);
}

std::uint8_t to_bcd(unsigned v) { return std::uint8_t(((v / 10) % 10) << 4 | (v % 10)); }

std::expected<PlcDateTime, DateTimeFault> decode_bcd_date_time(std::span<const std::uint8_t, kBcdDateTimeSize> b) {
    static constexpr DateTimeField kByteFields[] = {DateTimeField::Year,   DateTimeField::Month, DateTimeField::Day,
                                                    DateTimeField::Hour,   DateTimeField::Minute, DateTimeField::Second,
                                                    DateTimeField::Fraction};
    unsigned f[7];
    for (std::size_t i = 0; i < 7; ++i) {
        const auto v = from_bcd(b[i]);
        if (!v) return std::unexpected(DateTimeFault{DateTimeFault::NotBcd, kByteFields[i], b[i]});
        f[i] = *v;
    }
    const unsigned ms_last = b[7] >> 4, weekday = b[7] & 0x0F;
    if (ms_last > 9) return std::unexpected(DateTimeFault{DateTimeFault::NotBcd, DateTimeField::Fraction, b[7]});
    if (weekday > 9) return std::unexpected(DateTimeFault{DateTimeFault::NotBcd, DateTimeField::Weekday, b[7]});
    // The weekday is the date's own and is not kept. Servers that count Sunday as 0
    // (node-snap7's among them) answer 0 every Sunday, so 0 to 7 are taken.
    if (weekday > 7)
        return std::unexpected(DateTimeFault{DateTimeFault::OutOfRange, DateTimeField::Weekday, weekday});
    // Two year digits cover 1990 to 2089.
    const PlcDateTime t{int(f[0] >= 90 ? 1900 + f[0] : 2000 + f[0]), f[1], f[2], f[3], f[4], f[5],
                        (f[6] * 10 + ms_last) * 1'000'000};
    return checked(t);
}

std::expected<std::array<std::uint8_t, kBcdDateTimeSize>, DateTimeFault> encode_bcd_date_time(const PlcDateTime& t) {
    // Two year digits cannot carry more than this century-long window: 2090 would read back as
    // 1990.
    if (t.year < 1990 || t.year > 2089)
        return std::unexpected(DateTimeFault{DateTimeFault::OutOfRange, DateTimeField::Year, unsigned(t.year)});
    // Must pass before t.weekday() below, which needs a real date.
    if (auto c = checked(t); !c) return std::unexpected(c.error());
    // Split as ms / 10 for the seventh byte and ms % 10 for the high nibble of the eighth, the
    // reverse of the decoder.
    const unsigned ms = t.millisecond();
    return std::array<std::uint8_t, kBcdDateTimeSize>{
        to_bcd(unsigned(t.year % 100)), to_bcd(t.month), to_bcd(t.day), to_bcd(t.hour), to_bcd(t.minute),
        to_bcd(t.second), to_bcd(ms / 10), std::uint8_t((ms % 10) << 4 | t.weekday())};
}

std::expected<PlcDateTime, DateTimeFault> decode_dtl(std::span<const std::uint8_t, kDtlSize> b) {
    // High byte first: 0x07 0xE8 is 2024.
    const int year = b[0] << 8 | b[1];
    if (year < kDtlFirstYear || year > kDtlLastYear)
        return std::unexpected(DateTimeFault{DateTimeFault::OutOfRange, DateTimeField::Year, unsigned(year)});
    // The weekday must lie in 1 to 7 but is then dropped; PlcDateTime derives its own from the
    // date.
    if (b[4] < 1 || b[4] > 7) return std::unexpected(DateTimeFault{DateTimeFault::OutOfRange, DateTimeField::Weekday, b[4]});
    // Each byte is widened to 32 unsigned bits before the shift, since a plain int could overflow
    // into its sign bit at 24.
    const std::uint32_t nanos = std::uint32_t(b[8]) << 24 | std::uint32_t(b[9]) << 16 | std::uint32_t(b[10]) << 8 | b[11];
    return checked(PlcDateTime{year, b[2], b[3], b[5], b[6], b[7], nanos});
}

// Does no checking and has no way to report a fault, so t must already be valid. The year and the
// nanoseconds go out high byte first.
std::array<std::uint8_t, kDtlSize> encode_dtl(const PlcDateTime& t) {
    const auto y = std::uint16_t(t.year);
    const auto n = t.nanosecond;
    return {std::uint8_t(y >> 8), std::uint8_t(y),      std::uint8_t(t.month),  std::uint8_t(t.day),
            std::uint8_t(t.weekday()), std::uint8_t(t.hour), std::uint8_t(t.minute), std::uint8_t(t.second),
            std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8),  std::uint8_t(n)};
}

// Any 16-bit count gives a real date: 0 is 1990-01-01, 31 is 1990-02-01, and 65535 falls in 2169.
PlcDateTime date_from_days_since_1990(std::uint16_t days) {
    const chr::year_month_day ymd{kEpoch1990 + chr::days{days}};
    return PlcDateTime{int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day())};
}

// Signed and wider than the wire's 16 bits, so a date before 1990 shows as negative (1989-12-31 is
// -1) and a late one is not wrapped. t must be a real date.
std::int64_t days_since_1990(const PlcDateTime& t) { return (chr::sys_days{ymd_of(t)} - kEpoch1990).count(); }

// The last millisecond of a day, 23:59:59.999, gives 86,399,999, one below kMsPerDay.
std::uint32_t ms_of_day(const PlcDateTime& t) {
    return t.hour * 3'600'000 + t.minute * 60'000 + t.second * 1000 + t.millisecond();
}

std::optional<PlcDateTime> parse_date(std::string_view s) {
    if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
    const auto y = digits(s, 0, 4), m = digits(s, 5, 2), d = digits(s, 8, 2);
    if (!y || !m || !d) return std::nullopt;
    const PlcDateTime t{int(*y), *m, *d};
    // Catches what the digit checks cannot, such as month 13 or February 30.
    if (!ymd_of(t).ok()) return std::nullopt;
    return t;
}

std::optional<PlcDateTime> parse_time_of_day(std::string_view s, int fraction_digits) {
    // The date part keeps PlcDateTime's defaults; only the clock is filled in.
    PlcDateTime t;
    if (!parse_clock(s, 0, fraction_digits, t)) return std::nullopt;
    return t;
}

std::optional<PlcDateTime> parse_date_time(std::string_view s, int fraction_digits) {
    // 19 is the ten characters of the date, one separator and the eight of hh:mm:ss. The test also
    // makes s[10] valid to read.
    if (s.size() < 19 || (s[10] != 'T' && s[10] != 't' && s[10] != ' ')) return std::nullopt;
    auto t = parse_date(s.substr(0, 10));
    if (!t || !parse_clock(s, 11, fraction_digits, *t)) return std::nullopt;
    return t;
}

std::string date_text(const PlcDateTime& t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", t.year, t.month, t.day);
    return buf;
}

std::string time_of_day_text(const PlcDateTime& t) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%02u:%02u:%02u.%03u", t.hour, t.minute, t.second, t.millisecond());
    return buf;
}

std::uint64_t ns_of_day(const PlcDateTime& t) {
    // The sum is 64-bit because a day's nanoseconds far exceed 32 bits.
    return (std::uint64_t(t.hour) * 3600 + t.minute * 60 + t.second) * 1'000'000'000ull + t.nanosecond;
}

std::string long_time_of_day_text(const PlcDateTime& t) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%02u:%02u:%02u.%09u", t.hour, t.minute, t.second, unsigned(t.nanosecond));
    return buf;
}

std::uint64_t epoch_ns(const PlcDateTime& t) {
    const auto days = (chr::sys_days{ymd_of(t)} - chr::sys_days{chr::year{1970} / 1 / 1}).count();
    // The result is unsigned, so a date before 1970 becomes 0, the same value as the epoch itself.
    if (days < 0) return 0;
    return std::uint64_t(days) * kNsPerDay + ns_of_day(t);
}

PlcDateTime from_epoch_ns(std::uint64_t ns) {
    const auto days = std::int64_t(ns / kNsPerDay);
    // Only the calendar date comes from from_epoch_ms. The clock is set from the remainder below,
    // because going through milliseconds would lose the finer digits. For example,
    // 90,000,000,000,001 ns is one day plus an hour and 1 ns: 1970-01-02 01:00:00.000000001.
    auto t = PlcDateTime::from_epoch_ms(days * 86'400'000);
    const auto rest = ns % kNsPerDay;
    t.hour = unsigned(rest / 3'600'000'000'000ull);
    // The quotient counts the minutes of the whole day, so % 60 removes the full hours.
    t.minute = unsigned(rest / 60'000'000'000ull % 60);
    t.second = unsigned(rest / 1'000'000'000ull % 60);
    t.nanosecond = std::uint32_t(rest % 1'000'000'000ull);
    return t;
}

PlcDateTime PlcDateTime::local(chr::system_clock::time_point at) {
    // Floored, not truncated, so that an instant before 1970 falls into the second that contains
    // it.
    const std::time_t secs = chr::system_clock::to_time_t(chr::floor<chr::seconds>(at));
    const auto ms = chr::duration_cast<chr::milliseconds>(chr::floor<chr::milliseconds>(at).time_since_epoch()).count();
    // The offset is asked for at the instant itself, not for now, and scaled from seconds to
    // milliseconds. Adding it first lets from_epoch_ms split the sum as if it were UTC.
    return PlcDateTime::from_epoch_ms(ms + std::int64_t(ostra::platform::utc_offset_at(secs).count()) * 1000);
}

// chrono counts Sunday as 0, the PLC as 1. The date must be real.
unsigned PlcDateTime::weekday() const { return chr::weekday{chr::sys_days{ymd_of(*this)}}.c_encoding() + 1; }

// Covers the calendar and the clock but not the year ranges of the wire formats, so
// encode_bcd_date_time can still refuse a valid value.
bool PlcDateTime::valid() const { return checked(*this).has_value(); }

std::string PlcDateTime::iso_text(int fraction_digits) const {
    char buf[64];
    // 9 selects nanoseconds; any other number prints three digits.
    if (fraction_digits == 9)
        std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02u:%02u:%02u.%09u", year, month, day, hour, minute, second,
                      unsigned(nanosecond));
    else
        std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02u:%02u:%02u.%03u", year, month, day, hour, minute, second,
                      millisecond());
    return buf;
}

std::expected<PlcDateTime, std::string> PlcDateTime::parse_iso(std::string_view text) {
    // Built before the zone letter is cut off, so the message quotes the text as it was given.
    const std::string bad = "Invalid date and time: '" + std::string(text) +
                            "' (expected YYYY-MM-DDThh:mm:ss, optionally with .mmm)";
    // A trailing zone designator is ignored: the PLC keeps wall-clock time only.
    if (!text.empty() && (text.back() == 'Z' || text.back() == 'z')) text.remove_suffix(1);
    // The clock takes whole milliseconds: all three digits or none.
    if (text.size() != 19 && text.size() != 23) return std::unexpected(bad);
    // The length test leaves 19 characters, or 23 with a dot and three digits, so ".5" is refused
    // here although parse_date_time alone would take it.
    const auto t = parse_date_time(text, 3);
    if (!t) return std::unexpected(bad);
    // The same years that encode_bcd_date_time accepts, with a message of their own because the
    // text itself was well formed.
    if (t->year < 1990 || t->year > 2089)
        return std::unexpected("Year " + std::to_string(t->year) + " is outside 1990 to 2089");
    return *t;
}

// Takes the fields as they stand, with no zone applied, and drops anything finer than a
// millisecond.
std::int64_t PlcDateTime::epoch_ms() const {
    const auto at = chr::sys_days{ymd_of(*this)} + chr::hours(hour) + chr::minutes(minute) + chr::seconds(second) +
                    chr::milliseconds(millisecond());
    return chr::duration_cast<chr::milliseconds>(at.time_since_epoch()).count();
}

PlcDateTime PlcDateTime::from_epoch_ms(std::int64_t ms) {
    const chr::sys_time<chr::milliseconds> at{chr::milliseconds(ms)};
    // Flooring keeps the rest of the day between 0 and 24 hours even for negative input: -1 gives
    // 1969-12-31 23:59:59.999.
    const auto days = chr::floor<chr::days>(at);
    const chr::year_month_day ymd{days};
    const chr::hh_mm_ss hms{at - days};
    return PlcDateTime{int(ymd.year()),
                       unsigned(ymd.month()),
                       unsigned(ymd.day()),
                       unsigned(hms.hours().count()),
                       unsigned(hms.minutes().count()),
                       unsigned(hms.seconds().count()),
                       std::uint32_t(hms.subseconds().count()) * 1'000'000};
}

PlcDateTime PlcDateTime::host_now() { return local(chr::system_clock::now()); }

}  // namespace ostra::s7
