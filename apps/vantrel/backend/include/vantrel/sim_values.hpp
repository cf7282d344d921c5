#pragma once
// The value a simulator point, sim_set_value or the signal generator stores.
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "ostra/s7/types.hpp"

namespace vantrel {

// Bool takes a number as x != 0; other number types clamp a number into their
// range (a generated curve may overshoot) and round as writes do; everything
// else is taken as a write would take it, or refused with its text.
std::expected<ostra::s7::S7Value, std::string> sim_value(ostra::s7::S7DataType type, const nlohmann::ordered_json& value);

}  // namespace vantrel
