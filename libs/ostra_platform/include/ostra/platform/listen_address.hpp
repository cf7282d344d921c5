#pragma once
// Claiming a listening port: one listener per port on every system.
#include <cstdint>

namespace ostra::platform {

// Set on a listening socket before bind. POSIX: SO_REUSEADDR, so a restart binds while the
// last run's connections linger in TIME_WAIT. Windows: SO_EXCLUSIVEADDRUSE, because there
// SO_REUSEADDR would let a second listener take over a port in use.
void claim_listen_address(std::uintptr_t native_socket);

}  // namespace ostra::platform
