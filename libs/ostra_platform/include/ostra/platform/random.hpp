#pragma once
// Bytes from the system's cryptographic random source.
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace ostra::platform {

std::expected<void, std::string> fill_random(std::span<std::uint8_t> out);

}  // namespace ostra::platform
