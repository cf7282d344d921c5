#pragma once
// A PLC's wall-clock date and time: the one form every date and time of the
// library passes through (clock, status lists, DATE_AND_TIME, DTL).
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace ostra::s7 {

// A wall-clock reading; the PLC keeps no time zone.
struct PlcDateTime {
    int year = 2000;
    unsigned month = 1, day = 1, hour = 0, minute = 0, second = 0;
    std::uint32_t nanosecond = 0;  // fraction of the second
    bool operator==(const PlcDateTime&) const = default;

    unsigned millisecond() const { return nanosecond / 1'000'000; }
    // 1 = Sunday ... 7 = Saturday, as S7 counts.
    unsigned weekday() const;
    // A calendar date, hours below 24, minutes and seconds below 60, a fraction below one second.
    bool valid() const;
    // "2026-12-14T10:14:50.000"; `fraction_digits` 3 (milliseconds) or 9 (nanoseconds).
    std::string iso_text(int fraction_digits = 3) const;
    // What the PLC's clock can be set to: "YYYY-MM-DDThh:mm:ss" with optional ".mmm", a blank
    // for the T and a trailing Z allowed, years 1990 to 2089; the error is the user-facing text.
    static std::expected<PlcDateTime, std::string> parse_iso(std::string_view text);
    // Milliseconds since 1970-01-01 00:00:00 of the same wall-clock reading.
    std::int64_t epoch_ms() const;
    static PlcDateTime from_epoch_ms(std::int64_t ms);
    // This computer's local wall-clock time at that instant, and now.
    static PlcDateTime local(std::chrono::system_clock::time_point at);
    static PlcDateTime host_now();
};

}  // namespace ostra::s7
