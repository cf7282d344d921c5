#include "wire/password.hpp"

namespace ostra::s7::wire {

std::array<std::uint8_t, kPasswordSize> scramble_password(std::string_view text) {
    std::array<std::uint8_t, kPasswordSize> out{};
    for (std::size_t i = 0; i < kPasswordSize; ++i) out[i] = i < text.size() ? std::uint8_t(text[i]) : std::uint8_t(' ');
    // Each byte after the first two is also mixed with the scrambled byte two before it.
    out[0] ^= 0x55;
    out[1] ^= 0x55;
    for (std::size_t i = 2; i < kPasswordSize; ++i) out[i] = std::uint8_t(out[i] ^ 0x55 ^ out[i - 2]);
    return out;
}

}  // namespace ostra::s7::wire
