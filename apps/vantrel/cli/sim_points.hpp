#pragma once
// Simulator points as JSON (an object with address, optional data_type and
// value, or the array [address, data_type, value]) turned into server points.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ostra/s7/server.hpp"

namespace vantrel::sim {

// The whole list or the first error, e.g. "Invalid sim address 'X1': <reason>".
std::expected<std::vector<ostra::s7::S7ServerPoint>, std::string> parse_points(const nlohmann::ordered_json& points);

}  // namespace vantrel::sim
