#pragma once
// The bytes of a DB as a PLC holds it after download: each member's start value
// at its offset, zero elsewhere, strings with their maximum length in place.
#include <cstdint>
#include <expected>
#include <vector>

#include "ostra/layout/offsets.hpp"
#include "ostra/layout/parse_error.hpp"

namespace ostra::layout {

std::expected<std::vector<std::uint8_t>, ParseError> block_image(const std::vector<Placed>& members, std::uint32_t length);

}  // namespace ostra::layout
