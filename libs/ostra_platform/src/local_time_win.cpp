#include "ostra/platform/local_time.hpp"

namespace ostra::platform {

std::chrono::seconds utc_offset_at(std::time_t when) {
    std::tm local{};
    if (localtime_s(&local, &when) != 0) return std::chrono::seconds(0);
    // The local broken-down time read back as if it were UTC differs from when by the offset.
    const std::time_t as_utc = _mkgmtime(&local);
    if (as_utc == -1) return std::chrono::seconds(0);
    return std::chrono::seconds(as_utc - when);
}

}  // namespace ostra::platform
