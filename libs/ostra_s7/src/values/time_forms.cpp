#include "values/time_forms.hpp"

namespace ostra::s7::forms {

std::uint32_t bcd3(std::uint16_t w) { return ((w >> 8) & 0x0F) * 100u + ((w >> 4) & 0x0F) * 10u + (w & 0x0F); }
bool is_bcd3(std::uint16_t w) { return (w & 0x0F) <= 9 && ((w >> 4) & 0x0F) <= 9 && ((w >> 8) & 0x0F) <= 9; }
std::uint16_t to_bcd3(std::uint32_t v) {
    return static_cast<std::uint16_t>(((v / 100) % 10) << 8 | ((v / 10) % 10) << 4 | (v % 10));
}

std::uint32_t s5time_ms(std::uint16_t w) {
    static constexpr std::uint32_t kBase[] = {10, 100, 1000, 10000};
    return bcd3(w) * kBase[(w >> 12) & 3];
}

std::optional<std::uint16_t> s5time_word(std::uint64_t ms) {
    static constexpr std::uint64_t kBase[] = {10, 100, 1000, 10000};
    for (std::uint16_t b = 0; b < 4; ++b) {
        // Rounds half up: 12345 ms needs 1235 units of 10 ms, so it becomes 123 units of 100 ms.
        const std::uint64_t units = (ms + kBase[b] / 2) / kBase[b];
        if (units <= 999) return static_cast<std::uint16_t>(b << 12 | to_bcd3(std::uint32_t(units)));
    }
    return std::nullopt;
}

}  // namespace ostra::s7::forms
