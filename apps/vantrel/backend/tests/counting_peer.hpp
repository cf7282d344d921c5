#pragma once
// A TCP peer on loopback that counts what it receives and answers nothing
// beyond the connection setup, so a test can see whether a command sent bytes
// and can hold a client's exchange open for as long as it likes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace backend_test {

class CountingPeer {
public:
    // With accept_setup, the COTP and S7 setup are answered so a client connects.
    explicit CountingPeer(bool accept_setup = true) : accept_setup_(accept_setup) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener_, 8);
        socklen_t len = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        acceptor_ = std::thread([this] { accept_loop(); });
    }
    ~CountingPeer() {
        close_all();
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        acceptor_.join();
        for (auto& t : readers_) t.join();
        for (int fd : conns_) ::close(fd);
    }

    std::uint16_t port() const { return port_; }
    // Bytes received after the setup, over all connections.
    std::size_t bytes_after_setup() const { return bytes_.load(); }
    // Whole TPKT frames received after the setup.
    std::size_t frames_after_setup() const { return frames_.load(); }

    // Waits up to a second for at least n frames; returns how many arrived.
    std::size_t wait_frames(std::size_t n) const {
        for (int i = 0; i < 100 && frames_.load() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return frames_.load();
    }

    // Closes every accepted connection: clients waiting for a reply get their error.
    void close_all() {
        std::lock_guard lk(m_);
        for (int fd : conns_) ::shutdown(fd, SHUT_RDWR);
    }

private:
    void accept_loop() {
        for (;;) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            std::lock_guard lk(m_);
            conns_.push_back(fd);
            readers_.emplace_back([this, fd] { serve(fd); });
        }
    }

    bool read_exact(int fd, std::uint8_t* p, std::size_t n, bool count) {
        while (n > 0) {
            const auto got = ::recv(fd, p, n, 0);
            if (got <= 0) return false;
            if (count) bytes_ += static_cast<std::size_t>(got);
            p += got;
            n -= static_cast<std::size_t>(got);
        }
        return true;
    }
    // One TPKT frame, or nothing once the connection is gone.
    std::vector<std::uint8_t> read_frame(int fd, bool count = false) {
        std::vector<std::uint8_t> f(4);
        if (!read_exact(fd, f.data(), 4, count)) return {};
        const std::size_t len = (std::size_t(f[2]) << 8) | f[3];
        if (len < 4) return {};
        f.resize(len);
        if (len > 4 && !read_exact(fd, f.data() + 4, len - 4, count)) return {};
        return f;
    }
    void send_all(int fd, const std::vector<std::uint8_t>& b) {
        std::size_t off = 0;
        while (off < b.size()) {
            const auto n = ::send(fd, b.data() + off, b.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return;
            off += static_cast<std::size_t>(n);
        }
    }

    void serve(int fd) {
        if (accept_setup_) {
            if (read_frame(fd).empty()) return finish(fd);
            send_all(fd, {0x03, 0x00, 0x00, 0x16, 0x11, 0xD0, 0x00, 0x01, 0x00, 0x01, 0x00, 0xC0, 0x01, 0x0A, 0xC1,
                          0x02, 0x01, 0x00, 0xC2, 0x02, 0x01, 0x01});
            auto setup = read_frame(fd);
            if (setup.size() < 13) return finish(fd);
            // Ack-data of the setup with the request's PDU reference, granting 480 bytes.
            send_all(fd, {0x03, 0x00, 0x00, 0x1B, 0x02, 0xF0, 0x80, 0x32, 0x03, 0x00, 0x00, setup[11], setup[12], 0x00,
                          0x08, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x00, 0x00, 0x01, 0x00, 0x01, 0x01, 0xE0});
        }
        for (;;) {
            auto f = read_frame(fd, true);
            if (f.empty()) break;
            ++frames_;
        }
        finish(fd);
    }
    void finish(int fd) { ::shutdown(fd, SHUT_RDWR); }

    bool accept_setup_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<std::size_t> bytes_{0};
    std::atomic<std::size_t> frames_{0};
    std::mutex m_;
    std::vector<int> conns_;
    std::vector<std::thread> readers_;
    std::thread acceptor_;
};

}  // namespace backend_test
