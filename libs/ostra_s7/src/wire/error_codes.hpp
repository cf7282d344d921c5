#pragma once
// The one table of the error codes a PLC answers with: the class and code of an
// answer's header or user-data parameter, and the return code of one item.
// Each code has a meaning for the user and a cause for the caller.
#include <cstdint>
#include <string>
#include <string_view>

#include "ostra/protocol/error.hpp"

namespace ostra::s7::wire {

using protocol::Cause;
using protocol::ProtocolError;

// The meaning of an error class and code (0xD241), or of its class alone when the
// code is not known; empty when neither is.
std::string_view error_code_meaning(std::uint16_t code);
Cause error_code_cause(std::uint16_t code);
// "0xD241 (function not allowed in the current protection level)", or the bare code.
std::string error_code_text(std::uint16_t code);
// The PLC refused with this class and code: "PLC error 0xD241 (...)", cause from the table.
ProtocolError plc_refusal(std::uint16_t code);

// An item's return code (0x0A "object does not exist").
std::string_view item_error_meaning(std::uint8_t return_code);
Cause item_error_cause(std::uint8_t return_code);
// "item error 0x0a (object does not exist)"
std::string item_error_text(std::uint8_t return_code);
ProtocolError item_refusal(std::uint8_t return_code);

}  // namespace ostra::s7::wire
