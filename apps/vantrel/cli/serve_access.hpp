#pragma once
// Who may use the browser mode: the holder of the start-up token, from a page
// of the served address itself.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::cli {

// 32 random bytes from the kernel as 64 hex digits.
std::expected<std::string, std::string> make_access_token();

// Compares without leaking where the texts differ.
bool same_token(std::string_view a, std::string_view b);

// True for 127.0.0.0/8, ::1 and "localhost".
bool is_loopback(std::string_view host);

class AccessPolicy {
public:
    AccessPolicy(std::string token, std::string bind, std::uint16_t port);

    // The Host header names the served address (guards against DNS rebinding).
    bool host_allowed(std::string_view host) const;
    // A request from a page carries an Origin: it must be the served address.
    bool origin_allowed(std::string_view origin) const;
    bool bearer_ok(std::string_view authorization) const;
    bool token_ok(std::string_view token) const;

private:
    std::string token_;
    std::vector<std::string> hosts_;  // "host:port" forms that name this server
};

}  // namespace vantrel::cli
