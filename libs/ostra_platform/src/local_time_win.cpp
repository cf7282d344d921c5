#include "ostra/platform/local_time.hpp"

#include <windows.h>

namespace ostra::platform {

namespace {

// FILETIME counts 100 ns steps from 1601-01-01.
constexpr long long kTicksPerSecond = 10'000'000;
constexpr long long kEpochFrom1601 = 11'644'473'600;

long long ticks_of(const FILETIME& ft) { return (static_cast<long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }

}  // namespace

std::chrono::seconds utc_offset_at(std::time_t when) {
    // The zone set in Windows, daylight saving included. Not the C runtime's localtime:
    // a TZ variable in the environment (Unix-like shells set one) overrides the system's zone
    // there, and a name such as Europe/Berlin, which it cannot read, makes it UTC.
    const long long ticks = (static_cast<long long>(when) + kEpochFrom1601) * kTicksPerSecond;
    FILETIME utc_ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    SYSTEMTIME utc{}, local{};
    if (!::FileTimeToSystemTime(&utc_ft, &utc)) return std::chrono::seconds(0);
    // No zone given: the active one.
    if (!::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) return std::chrono::seconds(0);
    FILETIME local_ft{};
    if (!::SystemTimeToFileTime(&local, &local_ft)) return std::chrono::seconds(0);
    return std::chrono::seconds((ticks_of(local_ft) - ticks) / kTicksPerSecond);
}

}  // namespace ostra::platform
