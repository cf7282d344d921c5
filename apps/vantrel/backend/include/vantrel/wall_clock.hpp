#pragma once
// The host's wall clock in milliseconds since 1970 (UTC): the time stamp of
// samples, alarms and recordings.
#include <chrono>
#include <cstdint>

namespace vantrel {

inline std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace vantrel
