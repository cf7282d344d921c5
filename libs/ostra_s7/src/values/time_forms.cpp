#include "values/time_forms.hpp"

#include <chrono>
#include <cstdio>

namespace ostra::s7::forms {

namespace {

using namespace std::chrono;

// Exactly `n` decimal digits at `at`.
std::optional<int> digits(std::string_view s, std::size_t at, std::size_t n) {
    if (at + n > s.size()) return std::nullopt;
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

bool valid_date(const DateTime& d) {
    return year_month_day{year{d.year}, month{unsigned(d.month)}, std::chrono::day{unsigned(d.day)}}.ok();
}

sys_days to_sys(const DateTime& d) {
    return sys_days{year_month_day{year{d.year}, month{unsigned(d.month)}, std::chrono::day{unsigned(d.day)}}};
}

constexpr sys_days kEpoch1990 = sys_days{year{1990} / January / 1};

// "hh:mm:ss[.f…]" from `at` to the end of the text.
bool parse_clock(std::string_view s, std::size_t at, int fraction_digits, DateTime& out) {
    auto h = digits(s, at, 2), m = digits(s, at + 3, 2), sec = digits(s, at + 6, 2);
    if (!h || !m || !sec || s[at + 2] != ':' || s[at + 5] != ':') return false;
    if (*h > 23 || *m > 59 || *sec > 59) return false;
    out.hour = *h, out.minute = *m, out.second = *sec, out.nanos = 0;
    std::size_t i = at + 8;
    if (i == s.size()) return true;
    if (s[i] != '.') return false;
    const std::size_t n = s.size() - i - 1;
    if (n == 0 || n > std::size_t(fraction_digits)) return false;
    auto f = digits(s, i + 1, n);
    if (!f) return false;
    std::uint32_t nanos = std::uint32_t(*f);
    for (std::size_t k = n; k < 9; ++k) nanos *= 10;
    out.nanos = nanos;
    return true;
}

}  // namespace

std::optional<DateTime> parse_date(std::string_view s) {
    if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
    auto y = digits(s, 0, 4), m = digits(s, 5, 2), d = digits(s, 8, 2);
    if (!y || !m || !d) return std::nullopt;
    DateTime out;
    out.year = *y, out.month = *m, out.day = *d;
    if (!valid_date(out)) return std::nullopt;
    return out;
}

std::optional<DateTime> parse_time_of_day(std::string_view s, int fraction_digits) {
    DateTime out;
    if (s.size() < 8 || !parse_clock(s, 0, fraction_digits, out)) return std::nullopt;
    return out;
}

std::optional<DateTime> parse_date_time(std::string_view s, int fraction_digits) {
    if (s.size() < 19 || (s[10] != 'T' && s[10] != 't' && s[10] != ' ')) return std::nullopt;
    auto d = parse_date(s.substr(0, 10));
    if (!d || !parse_clock(s, 11, fraction_digits, *d)) return std::nullopt;
    return d;
}

std::string format_date(int y, int m, int d) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
    return buf;
}

std::string format_time_of_day(std::uint32_t ms) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%02u:%02u:%02u.%03u", ms / 3'600'000, ms / 60'000 % 60, ms / 1000 % 60, ms % 1000);
    return buf;
}

std::int64_t days_since_1990(const DateTime& d) { return (to_sys(d) - kEpoch1990).count(); }

DateTime date_from_days_since_1990(std::int64_t days) {
    const year_month_day ymd{kEpoch1990 + std::chrono::days{days}};
    DateTime out;
    out.year = int(ymd.year()), out.month = int(unsigned(ymd.month())), out.day = int(unsigned(ymd.day()));
    return out;
}

int weekday(const DateTime& d) { return int(std::chrono::weekday{to_sys(d)}.c_encoding()) + 1; }

std::uint32_t bcd3(std::uint16_t w) { return ((w >> 8) & 0x0F) * 100u + ((w >> 4) & 0x0F) * 10u + (w & 0x0F); }
std::uint16_t to_bcd3(std::uint32_t v) {
    return static_cast<std::uint16_t>(((v / 100) % 10) << 8 | ((v / 10) % 10) << 4 | (v % 10));
}

std::uint32_t s5time_ms(std::uint16_t w) {
    static constexpr std::uint32_t kBase[] = {10, 100, 1000, 10000};
    return bcd3(w) * kBase[(w >> 12) & 3];
}

std::optional<std::uint16_t> s5time_word(std::uint64_t ms) {
    static constexpr std::uint64_t kBase[] = {10, 100, 1000, 10000};
    for (std::uint16_t b = 0; b < 4; ++b) {
        const std::uint64_t units = (ms + kBase[b] / 2) / kBase[b];
        if (units <= 999) return static_cast<std::uint16_t>(b << 12 | to_bcd3(std::uint32_t(units)));
    }
    return std::nullopt;
}

}  // namespace ostra::s7::forms
