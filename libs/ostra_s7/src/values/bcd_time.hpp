#pragma once
// The eight-byte BCD date and time of S7 status lists and the clock: year,
// month, day, hour, minute, second, milliseconds (three digits) and weekday.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "wire/bytes.hpp"

namespace ostra::s7::wire {

struct PlcTime {
    int year = 1990;  // full year; the wire carries two digits, 90-99 read as 19xx
    int month = 1, day = 1, hour = 0, minute = 0, second = 0, millisecond = 0;
    int weekday = 1;  // 1 = Sunday ... 7 = Saturday
    bool operator==(const PlcTime&) const = default;
};

// Nothing when a byte is not BCD or a field is out of its range.
std::optional<PlcTime> read_bcd_time(ByteSpan eight_bytes);
void put_bcd_time(ByteWriter& w, const PlcTime& t);
// "YYYY-MM-DD hh:mm:ss.mmm"
std::string format_plc_time(const PlcTime& t);
// The reverse, weekday included; nothing for any other text or a day the calendar lacks.
std::optional<PlcTime> parse_plc_time(std::string_view text);
// The host's local time at that instant.
PlcTime local_plc_time(std::chrono::system_clock::time_point at);

std::uint8_t to_bcd(int value);             // 0..99
std::optional<int> from_bcd(std::uint8_t b);

}  // namespace ostra::s7::wire
