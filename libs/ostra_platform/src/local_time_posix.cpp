/*
 * Takes the offset from tm_gmtoff, positive east of UTC: UTC+1 gives 3600.
 */
#include "ostra/platform/local_time.hpp"

namespace ostra::platform {

std::chrono::seconds utc_offset_at(std::time_t when) {
    std::tm local{};
    if (!localtime_r(&when, &local)) return std::chrono::seconds(0);
    return std::chrono::seconds(local.tm_gmtoff);
}

}  // namespace ostra::platform
