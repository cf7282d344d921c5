#pragma once
// Dotted release numbers ("1.3.0", "v1.4", "2.0.0-beta.1") and their order.
#include <compare>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::shell {

struct ReleaseVersion {
    std::vector<unsigned long> numbers;  // major, minor, patch...; missing parts count as 0
    std::string prerelease;              // after '-'; a pre-release sorts before its release
};

std::expected<ReleaseVersion, std::string> parse_version(std::string_view text);

// Negative, zero or positive like <=>; build metadata after '+' is ignored.
std::strong_ordering compare_versions(const ReleaseVersion& a, const ReleaseVersion& b);

// True only when offered parses and is strictly newer than current.
bool is_newer_version(std::string_view offered, std::string_view current);

}  // namespace vantrel::shell
