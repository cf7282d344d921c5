#pragma once
// Blocking reads and writes of whole frames on a plain socket, for benchmarks
// whose peer must share no code with the side under test, and the resident
// memory of a process they watch.
#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace bench_socket {

using Bytes = std::vector<std::uint8_t>;

inline bool read_exact(int fd, std::uint8_t* p, std::size_t n) {
    while (n) {
        const auto r = ::recv(fd, p, n, 0);
        if (r <= 0) return false;
        p += r;
        n -= std::size_t(r);
    }
    return true;
}

inline bool write_all(int fd, const Bytes& b) {
    std::size_t off = 0;
    while (off < b.size()) {
        const auto r = ::send(fd, b.data() + off, b.size() - off, MSG_NOSIGNAL);
        if (r <= 0) return false;
        off += std::size_t(r);
    }
    return true;
}

// One TPKT frame, header included; false on a closed socket or a length too short for a data frame.
inline bool read_frame(int fd, Bytes& frame) {
    frame.resize(4);
    if (!read_exact(fd, frame.data(), 4)) return false;
    const std::size_t len = (std::size_t(frame[2]) << 8) | frame[3];
    if (len < 7) return false;
    frame.resize(len);
    return read_exact(fd, frame.data() + 4, len - 4);
}

// VmRSS of the process in KiB, or -1.
inline long rss_kib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

}  // namespace bench_socket
