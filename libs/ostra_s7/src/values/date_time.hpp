#pragma once
// Dates and times on the wire and in text: the eight BCD bytes of DATE_AND_TIME
// (also in the clock and status lists), the twelve bytes of DTL, DATE's days and
// TIME_OF_DAY's milliseconds, and the one ISO text form they all print in.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ostra/s7/date_time.hpp"

namespace ostra::s7 {

// One part of a date and time, for naming what is wrong with one.
enum class DateTimeField : std::uint8_t {
    Year,
    Month,
    Day,
    Hour,
    Minute,
    Second,
    Fraction,  // milliseconds of DATE_AND_TIME, nanoseconds of DTL
    Weekday,
};

// Why bytes hold no date and time.
struct DateTimeFault {
    enum Kind : std::uint8_t {
        NotBcd,      // a BCD digit above 9
        OutOfRange,  // a field beyond its range, or a day the month lacks
    };
    Kind kind;
    DateTimeField field;
    unsigned value;  // the raw byte (NotBcd) or the field's value (OutOfRange)
    bool operator==(const DateTimeFault&) const = default;
    // "the month 13 is out of range", "the day byte 0x3A is not BCD"
    std::string text() const;
};

// Two decimal digits in a byte; nothing when a nibble is above 9.
std::optional<unsigned> from_bcd(std::uint8_t b);
std::uint8_t to_bcd(unsigned v);  // v below 100

// DATE_AND_TIME: year (90-99 are 19xx, 00-89 are 20xx), month, day, hour, minute,
// second, three millisecond digits and the weekday (1 = Sunday), all BCD. A weekday
// that disagrees with the date is taken, 0 too (Sunday where a peer counts from 0);
// 8 and 9 are not.
inline constexpr std::size_t kBcdDateTimeSize = 8;
std::expected<PlcDateTime, DateTimeFault> decode_bcd_date_time(std::span<const std::uint8_t, kBcdDateTimeSize> b);
// Years 1990 to 2089 only; the weekday is the date's own, the fraction cut to milliseconds.
std::expected<std::array<std::uint8_t, kBcdDateTimeSize>, DateTimeFault> encode_bcd_date_time(const PlcDateTime& t);

// DTL: year (16 bits), month, day, weekday, hour, minute, second, nanoseconds (32 bits).
inline constexpr std::size_t kDtlSize = 12;
inline constexpr int kDtlFirstYear = 1970, kDtlLastYear = 2262;
std::expected<PlcDateTime, DateTimeFault> decode_dtl(std::span<const std::uint8_t, kDtlSize> b);
std::array<std::uint8_t, kDtlSize> encode_dtl(const PlcDateTime& t);

// DATE: days since 1990-01-01; TIME_OF_DAY: milliseconds since midnight.
PlcDateTime date_from_days_since_1990(std::uint16_t days);
std::int64_t days_since_1990(const PlcDateTime& t);
std::uint32_t ms_of_day(const PlcDateTime& t);
inline constexpr std::uint32_t kMsPerDay = 86'400'000;

// The text forms. Date and time: "YYYY-MM-DDThh:mm:ss.fff" with `fraction_digits`
// digits; parsing also takes a blank or a lower-case t for the T and 1 to
// `fraction_digits` digits (none at all too), so hand-typed texts keep working.
std::optional<PlcDateTime> parse_date_time(std::string_view text, int fraction_digits);
std::optional<PlcDateTime> parse_date(std::string_view text);  // "YYYY-MM-DD"
std::optional<PlcDateTime> parse_time_of_day(std::string_view text, int fraction_digits);  // "hh:mm:ss[.f]"
std::string date_text(const PlcDateTime& t);         // "YYYY-MM-DD"
std::string time_of_day_text(const PlcDateTime& t);  // "hh:mm:ss.mmm"

// LTIME_OF_DAY: nanoseconds since midnight; LDATE_AND_TIME: nanoseconds since 1970-01-01.
inline constexpr std::uint64_t kNsPerDay = 86'400'000'000'000ull;
std::uint64_t ns_of_day(const PlcDateTime& t);
std::string long_time_of_day_text(const PlcDateTime& t);  // "hh:mm:ss.nnnnnnnnn"
std::uint64_t epoch_ns(const PlcDateTime& t);             // years 1970 to 2262
PlcDateTime from_epoch_ns(std::uint64_t ns);

}  // namespace ostra::s7
