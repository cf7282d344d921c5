#include "serve_access.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <sys/random.h>

namespace vantrel::cli {

std::expected<std::string, std::string> make_access_token() {
    unsigned char raw[32];
    std::size_t got = 0;
    while (got < sizeof raw) {
        const auto n = ::getrandom(raw + got, sizeof raw - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(std::string("No random source: ") + std::strerror(errno));
        }
        got += static_cast<std::size_t>(n);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char c : raw) {
        token += kHex[c >> 4];
        token += kHex[c & 15];
    }
    return token;
}

bool same_token(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

bool is_loopback(std::string_view host) {
    if (host == "localhost") return true;
    const std::string h(host);
    in_addr v4{};
    if (::inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, h.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

namespace {
std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}
std::string host_port(std::string_view host, std::uint16_t port) {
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
