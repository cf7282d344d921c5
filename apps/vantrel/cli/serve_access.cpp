/*
 * Decides whether a browser request may be served. A policy object holds the token and the
 * lower-case "host:port" names of the server; the Host check compares against these names, and the
 * Origin check strips its scheme and reuses the Host check. Both token checks end in the same
 * comparison.
 */
#include "serve_access.hpp"

#include <asio/ip/address.hpp>

#include "ostra/platform/random.hpp"

namespace vantrel::cli {

std::expected<std::string, std::string> make_access_token() {
    std::uint8_t raw[32];
    if (auto filled = ostra::platform::fill_random(raw); !filled) return std::unexpected(filled.error());
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char c : raw) {
        // High half first, so the byte 0xAF becomes "af".
        token += kHex[c >> 4];
        token += kHex[c & 15];
    }
    return token;
}

bool same_token(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    // Gathers the differences of all positions instead of returning at the first.
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

bool is_loopback(std::string_view host) {
    // Tested separately because make_address accepts only numeric addresses and does not resolve
    // names.
    if (host == "localhost") return true;
    std::error_code ec;
    const auto a = asio::ip::make_address(std::string(host), ec);
    return !ec && a.is_loopback();
}

namespace {
std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}
std::string host_port(std::string_view host, std::uint16_t port) {
    // An IPv6 address needs brackets to set its colons apart from the port: ::1 and 8080 give
    // "[::1]:8080".
    const bool v6 = host.find(':') != std::string_view::npos;
    return (v6 ? "[" + std::string(host) + "]" : std::string(host)) + ":" + std::to_string(port);
}
}  // namespace

AccessPolicy::AccessPolicy(std::string token, std::string bind, std::uint16_t port) : token_(std::move(token)) {
    hosts_.push_back(lower(host_port(bind, port)));
    // A loopback server is the same page whichever loopback name the browser used.
    if (is_loopback(bind))
        for (const char* alias : {"localhost", "127.0.0.1", "::1"}) hosts_.push_back(host_port(alias, port));
}

bool AccessPolicy::host_allowed(std::string_view host) const {
    const auto h = lower(host);
    for (const auto& allowed : hosts_)
        if (h == allowed) return true;
    return false;
}

bool AccessPolicy::origin_allowed(std::string_view origin) const {
    constexpr std::string_view kScheme = "http://";
    const auto o = lower(origin);
    // Refuses other schemes and also the literal origin "null".
    if (!o.starts_with(kScheme)) return false;
    return host_allowed(std::string_view(o).substr(kScheme.size()));
}

bool AccessPolicy::bearer_ok(std::string_view authorization) const {
    constexpr std::string_view kBearer = "Bearer ";
    if (!authorization.starts_with(kBearer)) return false;
    return same_token(authorization.substr(kBearer.size()), token_);
}

bool AccessPolicy::token_ok(std::string_view token) const { return same_token(token, token_); }

}  // namespace vantrel::cli
