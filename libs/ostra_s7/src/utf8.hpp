#pragma once
// UTF-8 decoding that replaces each invalid sequence with U+FFFD, so text
// from a PLC can always be shown and written as JSON.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ostra::s7::utf8 {

std::string decode_lossy(std::span<const std::uint8_t> bytes);
inline std::string sanitize(std::string_view s) {
    return decode_lossy({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}

}  // namespace ostra::s7::utf8
