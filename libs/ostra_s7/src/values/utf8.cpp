#include "ostra/s7/utf8.hpp"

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
        // The limits for the second byte. Narrower ones after E0 and F0 shut out overlong forms,
        // after ED the surrogates, and after F4 anything past U+10FFFF.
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
            // Skips the lead byte and the continuation bytes that did fit. The byte that broke the
            // sequence is read again as a new start, so E2 82 41 gives U+FFFD and then 'A'.
            i += j;
        }
    }
    return out;
}

std::u32string code_points(std::string_view text) {
    // After this each lead byte is followed by all its continuation bytes, so the length taken
    // from the lead byte cannot run past the end.
    const std::string s = sanitize(text);
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<std::uint8_t>(s[i]);
        const std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<std::uint8_t>(s[i + k]) & 0x3F);
        out.push_back(cp);
        i += n;
    }
    return out;
}

// Does not check cp: callers pass a value up to U+10FFFF that is no surrogate.
void append(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

std::string from_utf16(std::span<const std::uint16_t> u) {
    std::string out;
    for (std::size_t i = 0; i < u.size(); ++i) {
        const char32_t c = u[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < u.size() && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200, which is U+1F600.
            append(out, 0x10000 + ((c - 0xD800) << 10) + (u[i + 1] - 0xDC00));
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            append(out, 0xFFFD);
        } else {
            append(out, c);
        }
    }
    return out;
}

}  // namespace ostra::s7::utf8
