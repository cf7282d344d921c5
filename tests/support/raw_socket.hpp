#pragma once
// The few blocking BSD socket calls the test peers make, on both systems. Test-only:
// the peers stay plain and independent of the runtime they test.
#include <chrono>
#include <cstddef>
#include <cstdint>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace testing_support::raw {

// A socket as a plain int: Windows socket handles are small values too.
using Fd = int;

inline Fd tcp_socket() {
#ifdef _WIN32
    static const bool started = [] {
        WSADATA d;
        return ::WSAStartup(MAKEWORD(2, 2), &d) == 0;
    }();
    (void)started;
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
    return s == INVALID_SOCKET ? -1 : static_cast<Fd>(s);
#else
    return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
#endif
}

inline void close(Fd fd) {
#ifdef _WIN32
    ::closesocket(static_cast<SOCKET>(fd));
#else
    ::close(fd);
#endif
}

inline void shutdown_both(Fd fd) {
#ifdef _WIN32
    ::shutdown(static_cast<SOCKET>(fd), SD_BOTH);
#else
    ::shutdown(fd, SHUT_RDWR);
#endif
}

// Never raises SIGPIPE: a closed peer is an error return.
inline long send(Fd fd, const void* p, std::size_t n) {
#ifdef _WIN32
    return ::send(static_cast<SOCKET>(fd), static_cast<const char*>(p), static_cast<int>(n), 0);
#else
    return ::send(fd, p, n, MSG_NOSIGNAL);
#endif
}

inline long recv(Fd fd, void* p, std::size_t n, int flags = 0) {
#ifdef _WIN32
    return ::recv(static_cast<SOCKET>(fd), static_cast<char*>(p), static_cast<int>(n), flags);
#else
    return ::recv(fd, p, n, flags);
#endif
}

// True when a read would not block within the time.
inline bool readable_within(Fd fd, std::chrono::milliseconds t) {
#ifdef _WIN32
    WSAPOLLFD p{static_cast<SOCKET>(fd), POLLIN, 0};
    return ::WSAPoll(&p, 1, static_cast<int>(t.count())) > 0;
#else
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(t.count())) > 0;
#endif
}

inline void set_int_option(Fd fd, int level, int name, int value) {
#ifdef _WIN32
    ::setsockopt(static_cast<SOCKET>(fd), level, name, reinterpret_cast<const char*>(&value), sizeof value);
#else
    ::setsockopt(fd, level, name, &value, sizeof value);
#endif
}

// Closes with a reset instead of an orderly end.
inline void close_with_reset(Fd fd) {
    linger l{1, 0};
#ifdef _WIN32
    ::setsockopt(static_cast<SOCKET>(fd), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
#else
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
#endif
    close(fd);
}

inline bool connect_loopback(Fd fd, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

// Listens on a port of loopback the system chooses; returns that port.
inline std::uint16_t listen_loopback(Fd fd, int backlog) {
    set_int_option(fd, SOL_SOCKET, SO_REUSEADDR, 1);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd, backlog);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
}

inline Fd accept(Fd listen_fd) {
#ifdef _WIN32
    const SOCKET s = ::accept(static_cast<SOCKET>(listen_fd), nullptr, nullptr);
    return s == INVALID_SOCKET ? -1 : static_cast<Fd>(s);
#else
    return ::accept(listen_fd, nullptr, nullptr);
#endif
}

}  // namespace testing_support::raw
