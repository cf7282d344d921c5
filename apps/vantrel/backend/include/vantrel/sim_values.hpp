#pragma once
// The value a simulator point or sim_set_value stores for a number and a type name.
#include <string_view>

#include "ostra/s7/types.hpp"

namespace vantrel {

// Bool is x != 0; Byte, Word and DWord round halves away from zero and clamp;
// Real, String and unknown names give the number as a Real.
ostra::s7::S7Value sim_value(std::string_view type_name, double x);

}  // namespace vantrel
