#pragma once
// The session password as the "set password" user data carries it: eight
// characters, padded with spaces, scrambled so the text never travels plain.
#include <array>
#include <cstdint>
#include <string_view>

namespace ostra::s7::wire {

inline constexpr std::size_t kPasswordSize = 8;

// The first eight characters, space-padded, scrambled.
std::array<std::uint8_t, kPasswordSize> scramble_password(std::string_view text);

}  // namespace ostra::s7::wire
