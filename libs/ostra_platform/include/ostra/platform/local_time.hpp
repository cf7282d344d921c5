#pragma once
// The local time zone's distance from UTC.
#include <chrono>
#include <ctime>

namespace ostra::platform {

// Offset of local time from UTC at the given moment (daylight saving included).
std::chrono::seconds utc_offset_at(std::time_t when);

}  // namespace ostra::platform
