/*
 * Two inline converters between bytes and text: hex writes lower-case pairs with single spaces
 * between them, and unhex reads such text back to the same bytes.
 */
#pragma once
// Hexadecimal text of frames, as the reference captures write them.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ostra::s7::test {

// A pending high digit waits in hi, -1 meaning none. Other characters are skipped even inside a
// pair, and an unpaired last digit is dropped: "0 3 f" gives the single byte 03.
inline std::vector<std::uint8_t> unhex(std::string_view text) {
    std::vector<std::uint8_t> out;
    int hi = -1;
    for (char c : text) {
        int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (v < 0) continue;
        if (hi < 0) hi = v;
        else out.push_back(std::uint8_t(hi * 16 + v)), hi = -1;
    }
    return out;
}

inline std::string hex(const std::vector<std::uint8_t>& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) s += ' ';
        s += kDigits[bytes[i] >> 4];
        s += kDigits[bytes[i] & 15];
    }
    return s;
}

}  // namespace ostra::s7::test
