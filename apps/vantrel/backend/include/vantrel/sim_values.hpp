#pragma once
// The address and value a simulator point, sim_set_value or the signal generator stores.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ostra/s7/server.hpp"
#include "ostra/s7/types.hpp"
#include "vantrel/records.hpp"

namespace vantrel {

// A simulator point's address with the type name over its own; a bad address
// reads "Invalid sim address '<address>': <reason>", a bad type as S7Tag::parse says.
// The tag is named by the address as given, so held points are reported as sent.
std::expected<ostra::s7::S7Tag, std::string> sim_tag(std::string_view address, std::optional<std::string_view> data_type);

// Bool takes a number as x != 0; other number types clamp a number into their
// range (a generated curve may overshoot) and round as writes do; everything
// else is taken as a write would take it, or refused with its text.
// The simulator's points from their definitions, or the first fault: an address
// as sim_tag tells it, a value as "<address>: <reason>".
std::expected<std::vector<ostra::s7::S7ServerPoint>, std::string> sim_points(const std::vector<SimPointDef>& defs);

std::expected<ostra::s7::S7Value, std::string> sim_value(ostra::s7::S7DataType type, const nlohmann::ordered_json& value);

}  // namespace vantrel
