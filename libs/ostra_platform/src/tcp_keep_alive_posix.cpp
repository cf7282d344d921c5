/*
 * Turns on keep-alive and sets its three timings through separate socket options. With idle 30 s,
 * interval 5 s and count 3, a silent peer is given up after about 30 + 3 * 5 = 45 s.
 */
#include "ostra/platform/tcp_keep_alive.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace ostra::platform {

void tune_keep_alive(std::uintptr_t native_socket, std::chrono::seconds idle, std::chrono::seconds interval,
                     int count) {
    const int fd = static_cast<int>(native_socket);
    // These options take whole seconds as int.
    const int on = 1, idle_s = int(idle.count()), interval_s = int(interval.count());
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle_s, sizeof idle_s);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval_s, sizeof interval_s);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

}  // namespace ostra::platform
