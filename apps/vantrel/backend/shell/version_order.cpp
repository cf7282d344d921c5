/*
 * Reads version texts into number lists with an optional pre-release and orders them. Numbers
 * decide first, and the pre-release counts only when they are equal. The yes-or-no question parses
 * both sides and answers false if either fails, so callers needing the reason must call
 * parse_version themselves.
 */
#include "version_order.hpp"

#include <algorithm>
#include <charconv>

namespace vantrel::shell {

std::expected<ReleaseVersion, std::string> parse_version(std::string_view text) {
    const std::string shown(text);
    if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
    // Build metadata goes before the '-' is sought; otherwise "1.4.0+build-7" would seem to have
    // the pre-release "7".
    if (const auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
    ReleaseVersion v;
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        v.prerelease = std::string(text.substr(dash + 1));
        text = text.substr(0, dash);
        // An empty prerelease marks a full release, so a dangling '-' must fail here or "1.4.0-"
        // would pass as 1.4.0.
        if (v.prerelease.empty()) return std::unexpected("Invalid version '" + shown + "'");
    }
    while (true) {
        const auto dot = text.find('.');
        const auto part = text.substr(0, dot);
        unsigned long n = 0;
        const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
        // The end check rejects trailing characters as in "1x", and ec catches non-digits and
        // numbers too large for unsigned long. Empty parts, as in "1..0" or an empty text, fail
        // too.
        if (part.empty() || ec != std::errc{} || end != part.data() + part.size()) {
            return std::unexpected("Invalid version '" + shown + "'");
        }
        v.numbers.push_back(n);
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return v;
}

std::strong_ordering compare_versions(const ReleaseVersion& a, const ReleaseVersion& b) {
    const auto n = std::max(a.numbers.size(), b.numbers.size());
    for (std::size_t i = 0; i < n; ++i) {
        // For "1.3" against "1.3.0", n is 3 and the missing third part reads as 0, so the numbers
        // tie.
        const auto x = i < a.numbers.size() ? a.numbers[i] : 0;
        const auto y = i < b.numbers.size() ? b.numbers[i] : 0;
        if (x != y) return x <=> y;
    }
    if (a.prerelease.empty() != b.prerelease.empty()) {
        return a.prerelease.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    return a.prerelease <=> b.prerelease;
}

bool is_newer_version(std::string_view offered, std::string_view current) {
    const auto a = parse_version(offered);
    const auto b = parse_version(current);
    return a && b && compare_versions(*a, *b) == std::strong_ordering::greater;
}

}  // namespace vantrel::shell
