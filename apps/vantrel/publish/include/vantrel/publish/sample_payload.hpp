#pragma once
// The JSON a tag's topic carries: {"t": UTC time, "v": value, "q": quality}.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vantrel::publish {

enum class Quality : unsigned char {
    Good,   // read from the PLC this poll
    Stale,  // the PLC is out of reach; the value is the last one read, or null
};
std::string_view quality_name(Quality q);

// "2026-12-15T02:42:07.123Z" for milliseconds since the epoch.
std::string utc_time_text(std::int64_t epoch_ms);

std::string sample_payload(std::int64_t epoch_ms, const nlohmann::json& value, Quality q);

}  // namespace vantrel::publish
