/*
 * Resolves the host through getaddrinfo and copies each address out of the resolver's linked list.
 */
#include "ostra/platform/name_lookup.hpp"

#include <netdb.h>
#include <sys/socket.h>

namespace ostra::platform {

std::expected<std::vector<SocketAddressBytes>, std::string> lookup_host(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, each address would come back once per type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
    if (rc != 0) return std::unexpected(std::string(::gai_strerror(rc)));
    std::vector<SocketAddressBytes> out;
    for (auto* a = list; a; a = a->ai_next) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(a->ai_addr);
        // A copy of the bytes, because freeaddrinfo below releases the list they lie in.
        out.emplace_back(p, p + a->ai_addrlen);
    }
    ::freeaddrinfo(list);
    return out;
}

}  // namespace ostra::platform
