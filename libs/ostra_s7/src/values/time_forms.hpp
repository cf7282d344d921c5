#pragma once
// Dates and times of the S7 types in their text forms, and the BCD words of
// S5 times and counters. Pure functions; texts are the JSON forms of values.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostra::s7::forms {

struct DateTime {
    int year = 1990, month = 1, day = 1;
    int hour = 0, minute = 0, second = 0;
    std::uint32_t nanos = 0;
};

// "YYYY-MM-DD"; a valid calendar date.
std::optional<DateTime> parse_date(std::string_view text);
// "hh:mm:ss" with up to `fraction_digits` digits after a dot; hours below 24.
std::optional<DateTime> parse_time_of_day(std::string_view text, int fraction_digits);
// "YYYY-MM-DDThh:mm:ss[.fraction]" (a blank also separates date and time).
std::optional<DateTime> parse_date_time(std::string_view text, int fraction_digits);

std::string format_date(int year, int month, int day);
std::string format_time_of_day(std::uint32_t ms);

// Days since 1990-01-01 and back; the weekday counts 1 = Sunday to 7 = Saturday.
std::int64_t days_since_1990(const DateTime& d);
DateTime date_from_days_since_1990(std::int64_t days);
int weekday(const DateTime& d);

// Three BCD digits in the low 12 bits; a nibble above 9 counts with its value.
std::uint32_t bcd3(std::uint16_t word);
std::uint16_t to_bcd3(std::uint32_t value);  // value below 1000
inline std::uint8_t to_bcd2(int v) { return static_cast<std::uint8_t>(((v / 10) % 10) << 4 | (v % 10)); }
inline int from_bcd2(std::uint8_t b) { return (b >> 4) * 10 + (b & 0x0F); }

// An S5 time word in milliseconds, and the word for milliseconds on the finest
// time base that holds them (the value rounds to that base); nullopt above 9990 s.
std::uint32_t s5time_ms(std::uint16_t word);
std::optional<std::uint16_t> s5time_word(std::uint64_t ms);
inline constexpr std::uint32_t kS5TimeMaxMs = 9'990'000;

}  // namespace ostra::s7::forms
