#pragma once
// The system's name lookup (getaddrinfo), blocking, for one host name.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace ostra::platform {

// One address as the system's socket address structure, port left at zero.
using SocketAddressBytes = std::vector<std::uint8_t>;

// TCP addresses of host, IPv4 and IPv6 as configured; the error is the resolver's text.
std::expected<std::vector<SocketAddressBytes>, std::string> lookup_host(const std::string& host);

}  // namespace ostra::platform
