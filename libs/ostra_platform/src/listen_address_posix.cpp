/*
 * Turns on SO_REUSEADDR for the given descriptor; a failure of setsockopt is not reported.
 */
#include "ostra/platform/listen_address.hpp"

#include <sys/socket.h>

namespace ostra::platform {

void claim_listen_address(std::uintptr_t native_socket) {
    const int on = 1;
    ::setsockopt(static_cast<int>(native_socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

}  // namespace ostra::platform
