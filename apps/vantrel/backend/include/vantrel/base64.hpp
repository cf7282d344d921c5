#pragma once
// Standard Base64 with padding, for carrying bytes inside JSON.
#include <cstdint>
#include <span>
#include <string>

namespace vantrel {

std::string base64_encode(std::span<const std::uint8_t> bytes);

}  // namespace vantrel
