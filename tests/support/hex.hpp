/*
 * Reads hex text leniently into bytes and prints bytes in one fixed form, so differently spaced or
 * cased frames compare equal once normalized.
 */
#pragma once
// Hex text <-> bytes for golden-frame tables in tests.
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

// Digits pair up across whatever is skipped: "1 23 4" gives 12 34, while "0x12" throws because its
// 0 counts as a third digit.
inline std::vector<std::uint8_t> from_hex(std::string_view hex) {
    std::vector<std::uint8_t> out;
    // -1 marks no waiting high digit, since 0 is a valid one.
    int hi = -1;
    for (char c : hex) {
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else continue;
        if (hi < 0) hi = v;
        else {
            out.push_back(std::uint8_t(hi * 16 + v));
            hi = -1;
        }
    }
    if (hi >= 0) throw std::invalid_argument("odd number of hex digits");
    return out;
}

template <class Bytes>
std::string to_hex(const Bytes& bytes) {
    std::string out;
    for (std::uint8_t b : bytes) {
        char buf[4];
        std::snprintf(buf, sizeof buf, "%02x", b);
        if (!out.empty()) out += ' ';
        out += buf;
    }
    return out;
}

inline std::string normalize_hex(std::string_view hex) { return to_hex(from_hex(hex)); }

}  // namespace testing_support
