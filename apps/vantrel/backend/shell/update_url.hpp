#pragma once
// The update endpoint: placeholder filling and which addresses the updater may fetch.
#include <expected>
#include <string>
#include <string_view>

namespace vantrel::shell {

// Replaces {{target}}, {{arch}} and {{current_version}} wherever they occur.
std::string fill_endpoint(std::string_view endpoint, std::string_view target, std::string_view arch,
                          std::string_view current_version);

// HTTPS anywhere; plain HTTP only to a loopback host (127.0.0.0/8, localhost, [::1]).
std::expected<void, std::string> check_update_url(std::string_view url);

}  // namespace vantrel::shell
