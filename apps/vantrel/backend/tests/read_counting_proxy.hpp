/*
 * Relays each accepted client to the target port over a second socket, with one thread per
 * direction, and counts read requests as they pass from client to server. The constructor picks a
 * free port and starts accepting, so port() is usable at once. The descriptor and thread lists are
 * filled by the accept thread and emptied by the destructor once that thread has ended, while
 * reads() takes an atomic counter and may be called during traffic.
 */
#pragma once
// A TCP proxy on loopback in front of a real PLC (the simulator): it forwards
// both ways untouched and counts the S7 read requests the client sends, so a
// test sees how often a device is really read.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "raw_socket.hpp"

namespace backend_test {

class ReadCountingProxy {
public:
    explicit ReadCountingProxy(std::uint16_t target) : target_(target) {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listen_, 8);
        // The port was left at 0 in the bind, so the kernel chose one, and getsockname tells
        // which.
        socklen_t len = sizeof a;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        accept_thread_ = std::thread([this] { accept_loop(); });
    }
    ~ReadCountingProxy() {
        stopping_ = true;
        ::shutdown(listen_, SHUT_RDWR);
        ::close(listen_);
        // Joined before the pipes are touched: after this no new descriptors or threads can be
        // added.
        accept_thread_.join();
        {
            std::lock_guard lk(m_);
            // Shutdown, not close, wakes the blocked recv calls. The descriptors are closed only
            // after the joins, so no running thread can meet a reused number.
            for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
        }
        for (auto& t : pipes_) t.join();
        for (int fd : fds_) ::close(fd);
    }
    std::uint16_t port() const { return port_; }
    std::size_t reads() const { return reads_.load(); }

private:
    void accept_loop() {
        while (!stopping_) {
            const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) return;
            const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(target_);
            if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                ::close(client);
                ::close(server);
                continue;
            }
            std::lock_guard lk(m_);
            fds_.push_back(client);
            fds_.push_back(server);
            pipes_.emplace_back([this, client, server] { forward(client, server, true); });
            pipes_.emplace_back([this, client, server] { forward(server, client, false); });
        }
    }
    // Client to server: TPKT frames are taken apart to count the read jobs (COTP data, S7 job, function 0x04).
    void forward(int from, int to, bool count) {
        std::vector<std::uint8_t> pending;
        std::uint8_t buf[4096];
        for (;;) {
            const auto n = ::recv(from, buf, sizeof buf, 0);
            if (n <= 0) break;
            if (::send(to, buf, std::size_t(n), MSG_NOSIGNAL) != n) break;
            if (!count) continue;
            pending.insert(pending.end(), buf, buf + n);
            // TCP keeps no frame borders: one recv may bring half a frame or several, so the rest
            // waits in pending.
            while (pending.size() >= 4) {
                // The TPKT length is big-endian and includes its own 4-byte header: 0x00 0x1F
                // gives 31.
                const std::size_t len = (std::size_t(pending[2]) << 8) | pending[3];
                if (len < 4 || pending.size() < len) break;
                // The S7 header starts at 7 and a job's is 10 bytes long, which puts the function
                // code at 17; len > 17 guards that index.
                if (len > 17 && pending[5] == 0xF0 && pending[7] == 0x32 && pending[8] == 0x01 && pending[17] == 0x04) ++reads_;
                pending.erase(pending.begin(), pending.begin() + std::ptrdiff_t(len));
            }
        }
        ::shutdown(to, SHUT_WR);
    }

    const std::uint16_t target_;
    int listen_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> reads_{0};
    std::thread accept_thread_;
    std::mutex m_;
    std::vector<int> fds_;
    std::vector<std::thread> pipes_;
};

}  // namespace backend_test
