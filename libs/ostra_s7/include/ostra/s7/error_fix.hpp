#pragma once
// The setting a person changes when an operation fails, chosen by the error's
// cause, its operation, the area of the item refused and, where the PLC gave one, its code.
#include <string_view>

#include "ostra/protocol/error.hpp"

namespace ostra::s7 {

// "enable PUT/GET communication in the CPU's protection settings"; empty where no setting helps.
std::string_view error_fix(const protocol::ProtocolError& e);

}  // namespace ostra::s7
