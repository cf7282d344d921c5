/*
 * Builds the address to ask for updates and decides whether an address may be fetched. The check
 * cuts the URL down step by step, from scheme to authority to bare host, and judges only the
 * scheme and that host. Plain HTTP then depends on the loopback test, which compares text and
 * resolves no names.
 */
#include "update_url.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

namespace vantrel::shell {
namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    // The lambda takes unsigned char because std::tolower is undefined for negative values other
    // than EOF, which a plain char can hold.
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Expects a lowercase host without a port; an IPv6 address keeps its brackets.
bool is_loopback_host(std::string_view host) {
    if (host == "localhost" || host == "[::1]") return true;
    if (!host.starts_with("127.")) return false;
    // Dotted quad only: "127.evil.example" is a name, not a loopback address.
    return std::ranges::all_of(host, [](char c) { return c == '.' || (c >= '0' && c <= '9'); }) &&
           std::ranges::count(host, '.') == 3;
}

}  // namespace

std::string fill_endpoint(std::string_view endpoint, std::string_view target, std::string_view arch,
                          std::string_view current_version) {
    std::string out(endpoint);
    for (const auto& [key, value] : {std::pair{std::string_view("{{target}}"), target},
                                     std::pair{std::string_view("{{arch}}"), arch},
                                     std::pair{std::string_view("{{current_version}}"), current_version}}) {
        // The search resumes after the inserted value, so a value containing its own placeholder
        // is not expanded again and the loop ends.
        for (auto pos = out.find(key); pos != std::string::npos; pos = out.find(key, pos + value.size())) {
            out.replace(pos, key.size(), value);
        }
    }
    return out;
}

std::expected<void, std::string> check_update_url(std::string_view url) {
    const auto sep = url.find("://");
    if (sep == std::string_view::npos) return std::unexpected("Update address is not absolute: " + std::string(url));
    const auto scheme = lower(url.substr(0, sep));
    auto rest = url.substr(sep + 3);
    auto authority = rest.substr(0, rest.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority;
    // Colons inside brackets belong to the address: "[::1]:8080" becomes "[::1]". Without a
    // closing bracket, npos + 1 wraps to 0 and the host ends up empty, hence an error.
    if (host.starts_with('[')) {
        host = host.substr(0, host.find(']') + 1);
    } else if (const auto colon = host.find(':'); colon != std::string_view::npos) {
        host = host.substr(0, colon);
    }
    if (host.empty()) return std::unexpected("Update address has no host: " + std::string(url));
    if (scheme == "https") return {};
    if (scheme == "http" && is_loopback_host(lower(host))) return {};
    return std::unexpected("Update address must use HTTPS: " + std::string(url));
}

}  // namespace vantrel::shell
