#pragma once
// The PLC clock's payload (user data, function group 7): a reserved byte, the
// year's first two digits, then year, month, day, hour, minute, second, the
// milliseconds' three digits and the weekday, all in BCD.
#include "wire/bytes.hpp"
#include "wire/frames.hpp"
#include "ostra/s7/types.hpp"
#include "values/date_time.hpp"

namespace ostra::s7::wire {

inline constexpr std::size_t kClockPayloadSize = 10;

// Writes 19 or 20 as the first digits and the date's weekday; years 1990 to 2089 only.
std::expected<Bytes, DateTimeFault> encode_plc_clock(const PlcDateTime& t);
// Reads either first digits: the two-digit year decides (90-99 are 19xx).
Result<PlcDateTime> decode_plc_clock(ByteSpan payload);

}  // namespace ostra::s7::wire
