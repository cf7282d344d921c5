#pragma once
// The session password: eight bytes, padded with spaces and scrambled as CPUs expect.
#include <expected>
#include <string>
#include <string_view>

#include "wire/bytes.hpp"

namespace ostra::s7::wire {

inline constexpr std::size_t kPasswordSize = 8;

// Each byte XOR 0x55, and from the third on also XOR the scrambled byte two before.
// Refused: more than eight characters, or characters outside printable ASCII.
std::expected<Bytes, std::string> encode_password(std::string_view password);

// The user-data requests that set and clear it.
Bytes build_set_password(std::uint16_t pdu_ref, ByteSpan encoded);
Bytes build_clear_password(std::uint16_t pdu_ref);

}  // namespace ostra::s7::wire
