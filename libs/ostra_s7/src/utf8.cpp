/*
 * Copies valid UTF-8 through and replaces the rest, so the output is valid for all input. The lead
 * byte sets how many continuation bytes must follow and the range of the first one.
 */
#include "utf8.hpp"

namespace ostra::s7::utf8 {

// Follows the "maximal subpart" rule: one U+FFFD per invalid sequence.
std::string decode_lossy(std::span<const std::uint8_t> b) {
    static constexpr char kReplacement[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(b.size());
    std::size_t i = 0;
    while (i < b.size()) {
        const std::uint8_t c = b[i];
        if (c < 0x80) {
            out += char(c);
            ++i;
            continue;
        }
        std::size_t need = 0;
        // The narrowed ranges refuse overlong forms (E0, F0), surrogates (ED) and values above
        // U+10FFFF (F4).
        std::uint8_t lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) need = 1;
        else if (c >= 0xE0 && c <= 0xEF) {
            need = 2;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            need = 3;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            out += kReplacement;
            ++i;
            continue;
        }
        std::size_t j = 1;
        for (; j <= need; ++j) {
            if (i + j >= b.size()) break;
            const std::uint8_t d = b[i + j];
            const std::uint8_t l = (j == 1) ? lo : 0x80, h = (j == 1) ? hi : 0xBF;
            if (d < l || d > h) break;
        }
        if (j == need + 1) {
            out.append(reinterpret_cast<const char*>(&b[i]), need + 1);
            i += need + 1;
        } else {
            out += kReplacement;
            // Skips only the bytes that fitted: E2 82 41 gives one U+FFFD, then 'A' is read
            // afresh.
            i += j;
        }
    }
    return out;
}

}  // namespace ostra::s7::utf8
