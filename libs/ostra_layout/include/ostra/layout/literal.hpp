#pragma once
// Start values as sources write them: 1.5, 1.500000e+000, 16#FF, W#16#1F, TRUE,
// T#1s_500ms, S5T#2S, D#2024-01-31, TOD#12:00:00, DT#2024-01-31-12:00:00, 'text'.
#include <expected>
#include <string>
#include <string_view>

#include "ostra/layout/elementary.hpp"
#include "ostra/s7/types.hpp"

namespace ostra::layout {

// The value of the type the text writes, or why it writes none.
std::expected<ostra::s7::S7Value, std::string> literal_value(std::string_view text, const Elementary& type);

}  // namespace ostra::layout
