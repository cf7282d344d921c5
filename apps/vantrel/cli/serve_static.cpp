/*
 * Turns the path of an HTTP request into a file on disk and picks that file's Content-Type. The
 * path loses its query, is percent-decoded once, checked, and joined to the root part by part.
 * Only then are symbolic links resolved and the result compared with the resolved root. Malformed
 * text gives 400, while a missing or outside target gives 404.
 */
#include "serve_static.hpp"

#include <array>
#include <optional>
#include <string>

#include "ostra/platform/utf8_path.hpp"

namespace vantrel::cli {

namespace fs = std::filesystem;

namespace {

std::optional<int> hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return std::nullopt;
}

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

std::optional<std::string> percent_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '%') {
            // Both digits must be present: "%4" at the end has i + 2 equal to the size and is
            // refused.
            if (i + 2 >= s.size()) return std::nullopt;
            auto hi = hex_digit(s[i + 1]), lo = hex_digit(s[i + 2]);
            if (!hi || !lo) return std::nullopt;
            c = static_cast<unsigned char>(*hi * 16 + *lo);
            i += 2;
        }
        // Tested after decoding, so "%00" is refused just like a raw NUL; UTF-8 bytes from 0x80 up
        // pass.
        if (is_control(c)) return std::nullopt;
        out += static_cast<char>(c);
    }
    return out;
}

}  // namespace

std::expected<fs::path, StaticRefusal> static_file(const fs::path& root, std::string_view raw_path) {
    if (const auto q = raw_path.find('?'); q != std::string_view::npos) raw_path = raw_path.substr(0, q);
    auto decoded = percent_decode(raw_path);
    if (!decoded || !decoded->starts_with('/') || decoded->find('\\') != std::string::npos)
        return std::unexpected(kBadPath);
    std::string rel = decoded->substr(1);
    if (rel.empty() || rel.ends_with('/')) rel += "index.html";
    fs::path path = root;
    // The address is UTF-8 on every system.
    for (const auto& part : ostra::platform::path_from_utf8(rel)) {
        // Decoding came first, so "%2e%2e" arrives here as ".." and is refused too.
        if (part == ".." || part == ".") return std::unexpected(kBadPath);
        if (part.empty()) continue;
        path /= part;
    }
    std::error_code ec, ec_root;
    const auto real = fs::canonical(path, ec);
    const auto real_root = fs::canonical(root, ec_root);
    if (ec || ec_root || !fs::is_regular_file(real, ec)) return std::unexpected(kNoFile);
    // A symbolic link inside the folder may not lead out of it.
    const auto r = real.native(), base = real_root.native() + fs::path::string_type(1, fs::path::preferred_separator);
    // The separator ending base keeps a sibling such as "dist-old" from matching "dist". This also
    // stops "//etc/hosts": its leading "/" part is absolute, and appending it replaces the root.
    if (r.compare(0, base.size(), base) != 0) return std::unexpected(kNoFile);
    return real;
}

const char* content_type(const fs::path& file) {
    static constexpr std::array<std::pair<std::string_view, const char*>, 14> kTypes{{
        {".html", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".txt", "text/plain"},
        {".map", "application/json"},
        {".wasm", "application/wasm"},
        {".webmanifest", "application/manifest+json"},
    }};
    // Only the last suffix counts, so "app.js.map" is looked up as ".map"; the comparison is
    // case-sensitive.
    const auto ext = file.extension().string();
    for (const auto& [e, type] : kTypes)
        if (ext == e) return type;
    return "application/octet-stream";
}

}  // namespace vantrel::cli
