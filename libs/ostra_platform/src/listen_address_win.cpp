/*
 * Turns on SO_EXCLUSIVEADDRUSE; Winsock takes option values as char pointers, hence the cast of
 * the BOOL's address.
 */
#include "ostra/platform/listen_address.hpp"

#include <winsock2.h>

namespace ostra::platform {

void claim_listen_address(std::uintptr_t native_socket) {
    const BOOL on = TRUE;
    ::setsockopt(static_cast<SOCKET>(native_socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                 sizeof on);
}

}  // namespace ostra::platform
