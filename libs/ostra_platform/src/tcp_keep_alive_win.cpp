#include "ostra/platform/tcp_keep_alive.hpp"

#include <winsock2.h>
#include <mstcpip.h>

namespace ostra::platform {

void tune_keep_alive(std::uintptr_t native_socket, std::chrono::seconds idle, std::chrono::seconds interval, int) {
    // Windows takes idle time and interval in milliseconds and probes ten times.
    tcp_keepalive settings{};
    settings.onoff = 1;
    settings.keepalivetime = static_cast<ULONG>(std::chrono::milliseconds(idle).count());
    settings.keepaliveinterval = static_cast<ULONG>(std::chrono::milliseconds(interval).count());
    DWORD returned = 0;
    ::WSAIoctl(static_cast<SOCKET>(native_socket), SIO_KEEPALIVE_VALS, &settings, sizeof settings, nullptr, 0,
               &returned, nullptr, nullptr);
}

}  // namespace ostra::platform
