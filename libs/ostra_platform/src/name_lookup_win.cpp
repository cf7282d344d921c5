/*
 * Starts Winsock once, then resolves the host with getaddrinfo and copies each address out of the
 * returned list.
 */
#include "ostra/platform/name_lookup.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace ostra::platform {

std::expected<std::vector<SocketAddressBytes>, std::string> lookup_host(const std::string& host) {
    // Winsock counts its users; one more start keeps it up however the caller set it up.
    static const bool started = [] {
        WSADATA data;
        // Runs on the first call only; initialising a static local is thread-safe.
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Limits the list to one entry per address instead of one per socket type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
    if (rc != 0) return std::unexpected(std::string(::gai_strerror(rc)));
    std::vector<SocketAddressBytes> out;
    for (auto* a = list; a; a = a->ai_next) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(a->ai_addr);
        // The bytes are copied because the list is freed before returning.
        out.emplace_back(p, p + a->ai_addrlen);
    }
    ::freeaddrinfo(list);
    return out;
}

}  // namespace ostra::platform
