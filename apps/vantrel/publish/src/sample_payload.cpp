/*
 * Builds the JSON text of one sample, with its UTC time, value and quality, on a single line.
 */
#include "vantrel/publish/sample_payload.hpp"

#include <cstdio>
#include <ctime>

namespace vantrel::publish {

std::string_view quality_name(Quality q) { return q == Quality::Good ? "good" : "stale"; }

std::string utc_time_text(std::int64_t epoch_ms) {
    auto secs = static_cast<std::time_t>(epoch_ms / 1000);
    auto ms = static_cast<int>(epoch_ms % 1000);
    // Division rounds toward zero, so times before 1970 need a borrowed second: -1 ms gives 0 s
    // and -1 ms, which becomes -1 s and 999 ms, or 1969-12-31T23:59:59.999Z.
    if (ms < 0) ms += 1000, --secs;
    std::tm tm{};
    ::gmtime_r(&secs, &tm);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
    return text;
}

std::string sample_payload(std::int64_t epoch_ms, const nlohmann::json& value, Quality q) {
    nlohmann::json j = nlohmann::json::object();
    j["t"] = utc_time_text(epoch_ms);
    j["v"] = value;
    j["q"] = quality_name(q);
    // A PLC string may hold bytes that are not UTF-8: replace them rather than fail the sample.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace vantrel::publish
