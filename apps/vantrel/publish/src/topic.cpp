/*
 * Makes names fit for MQTT topics. topic_level escapes a device or tag name so that it forms
 * exactly one level, while topic_prefix accepts a path of several levels and refuses what would
 * break it. Both first pass the text through plain_text, which rejects NUL and malformed UTF-8.
 */
#include "vantrel/publish/topic.hpp"

#include <cstdint>

namespace vantrel::publish {

namespace {

// Topic names are at most this long on the wire (a two-byte length).
enum : std::size_t { kMaxTopicBytes = 65535 };

// True when text is well-formed UTF-8 without overlong forms or surrogates.
bool valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<std::uint8_t>(text[i]);
        std::size_t n = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
        // The lead byte tells how many continuation bytes follow, each adding 6 bits: C3 A9 starts
        // with 3 and ends as 3 * 64 + 41 = 0xE9.
        if ((c & 0xE0) == 0xC0) n = 1, cp = c & 0x1F;
        else if ((c & 0xF0) == 0xE0) n = 2, cp = c & 0x0F;
        else if ((c & 0xF8) == 0xF0) n = 3, cp = c & 0x07;
        else return false;
        // The last continuation byte sits at i + n, so a sequence cut short by the end of the text
        // is refused before it is read.
        if (i + n >= text.size()) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            const auto d = static_cast<std::uint8_t>(text[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // The smallest code point that needs n continuation bytes; C0 80 decodes to 0, below 0x80,
        // and is refused as overlong.
        static constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n + 1;
    }
    return true;
}

std::expected<void, std::string> plain_text(std::string_view text, std::string_view what) {
    if (text.find('\0') != std::string_view::npos)
        return std::unexpected(std::string(what) + " holds a NUL character, which no topic may carry");
    if (!valid_utf8(text)) return std::unexpected(std::string(what) + " is not UTF-8 text");
    return {};
}

}  // namespace

std::expected<std::string, std::string> topic_level(std::string_view name) {
    if (name.empty()) return std::unexpected("An empty name cannot be a topic level");
    // The quoted name stops at a NUL so the message stays printable.
    if (auto ok = plain_text(name, "The name '" + std::string(name.substr(0, name.find('\0'))) + "'"); !ok)
        return std::unexpected(ok.error());
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        switch (c) {
            case '/': out += "%2F"; break;
            case '+': out += "%2B"; break;
            case '#': out += "%23"; break;
            // Escaping the escape sign keeps different names apart: "a/b" becomes "a%2Fb", while a
            // literal "a%2Fb" becomes "a%252Fb".
            case '%': out += "%25"; break;
            case '$':
                // Just a leading '$' is escaped, so a tag named "$state" cannot land on the
                // publisher's own state topic.
                if (i == 0) {
                    out += "%24";
                    break;
                }
                [[fallthrough]];
            default: out += c;
        }
    }
    // Checked after escaping, since one byte can grow to three.
    if (out.size() > kMaxTopicBytes) return std::unexpected("The name is too long for a topic");
    return out;
}

std::expected<std::string, std::string> topic_prefix(std::string_view prefix) {
    while (!prefix.empty() && prefix.back() == '/') prefix.remove_suffix(1);
    // A prefix made of nothing but slashes ends up here as well.
    if (prefix.empty()) return std::unexpected("The topic prefix is empty");
    if (auto ok = plain_text(prefix, "The topic prefix"); !ok) return std::unexpected(ok.error());
    if (prefix.find_first_of("+#") != std::string_view::npos)
        return std::unexpected("The topic prefix '" + std::string(prefix) + "' holds a wildcard ('+' or '#')");
    if (prefix.front() == '/' || prefix.find("//") != std::string_view::npos)
        return std::unexpected("The topic prefix '" + std::string(prefix) + "' has an empty level");
    // At most 32767 bytes, which leaves the rest of the limit for the levels added later.
    if (prefix.size() > kMaxTopicBytes / 2) return std::unexpected("The topic prefix is too long");
    return std::string(prefix);
}

}  // namespace vantrel::publish
