#pragma once
// UTF-8 decoding that replaces each invalid sequence with U+FFFD, so text
// from a PLC or a file can always be shown and written as JSON.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostra::s7::utf8 {

std::string decode_lossy(std::span<const std::uint8_t> bytes);
inline std::string sanitize(std::string_view s) {
    return decode_lossy({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}

// The code points of a text, invalid sequences read as U+FFFD.
std::u32string code_points(std::string_view s);
void append(std::string& out, char32_t cp);
// UTF-16 code units to UTF-8; lone surrogates become U+FFFD.
std::string from_utf16(std::span<const std::uint16_t> units);

}  // namespace ostra::s7::utf8
