#pragma once
// A scripted S7 peer on loopback for tests and benchmarks: each accepted
// connection runs the script on its own thread with plain blocking sockets, so
// the peer shares nothing with the client's runtime.
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "hex.hpp"
#include "raw_socket.hpp"

namespace testing_support {

using Bytes = std::vector<std::uint8_t>;

class PeerConn {
public:
    explicit PeerConn(int fd) : fd_(fd) {}

    // One whole TPKT frame, kept in frames(), or nothing once the client has gone.
    std::optional<Bytes> read_frame() {
        Bytes frame;
        if (!receive_frame(frame)) return std::nullopt;
        frames_.push_back(frame);
        return frame;
    }
    // The same into a buffer the caller reuses, and not kept: for peers that
    // answer many frames (benchmarks, counters).
    bool receive_frame(Bytes& frame) {
        frame.resize(4);
        if (!read_exact(frame.data(), 4)) return false;
        const std::size_t len = (std::size_t(frame[2]) << 8) | frame[3];
        if (len < 4) return false;
        frame.resize(len);
        return len == 4 || read_exact(frame.data() + 4, len - 4);
    }
    // The S7 PDU of the next frame (after TPKT and COTP data headers).
    std::optional<Bytes> read_pdu() {
        auto f = read_frame();
        if (!f || f->size() < 7) return std::nullopt;
        return Bytes(f->begin() + 7, f->end());
    }
    void send(const Bytes& b) {
        std::size_t off = 0;
        while (off < b.size()) {
            auto n = raw::send(fd_, b.data() + off, b.size() - off);
            if (n <= 0) return;
            off += std::size_t(n);
        }
    }
    void send_hex(std::string_view hex) { send(from_hex(hex)); }
    // Wraps a PDU in TPKT and COTP data headers.
    void send_pdu(const Bytes& pdu) {
        Bytes f(pdu.size() + 7);
        const std::uint8_t head[] = {0x03, 0x00, std::uint8_t((pdu.size() + 7) >> 8), std::uint8_t(pdu.size() + 7), 0x02, 0xF0, 0x80};
        std::copy(std::begin(head), std::end(head), f.begin());
        std::copy(pdu.begin(), pdu.end(), f.begin() + 7);
        send(f);
    }
    // Connection request, confirm, setup request and a response granting pdu_size.
    bool accept_setup(std::uint16_t pdu_size = 480) {
        return accept_setup_if([](const Bytes&, const Bytes&) { return true; }, pdu_size);
    }
    // Like accept_setup, but the connection request is confirmed only when
    // accepts(local TSAP, remote TSAP) holds; otherwise the peer answers with a
    // disconnect request, as a PLC does to TSAPs it does not know, and returns false.
    bool accept_setup_if(const std::function<bool(const Bytes&, const Bytes&)>& accepts, std::uint16_t pdu_size = 480) {
        auto cr = read_frame();
        if (!cr) return false;
        const auto [local, remote] = cr_tsaps(*cr);
        if (!accepts(local, remote)) {
            send_hex("03 00 00 0b 06 80 00 01 00 01 00");
            return false;
        }
        send_hex("03 00 00 16 11 d0 00 01 00 01 00 c0 01 0a c1 02 01 00 c2 02 01 01");
        auto setup = read_pdu();
        if (!setup) return false;
        Bytes resp = from_hex("32 03 00 00 00 01 00 08 00 00 00 00 f0 00 00 01 00 01 00 00");
        resp[4] = (*setup)[4];
        resp[5] = (*setup)[5];
        resp[18] = std::uint8_t(pdu_size >> 8);
        resp[19] = std::uint8_t(pdu_size);
        send_pdu(resp);
        return true;
    }
    // The calling (local) and called (remote) TSAPs of a COTP connection request frame.
    static std::pair<Bytes, Bytes> cr_tsaps(const Bytes& frame) {
        Bytes local, remote;
        // TPKT (4), length indicator, code, references (4) and class: the parameters follow.
        for (std::size_t i = 11; i + 1 < frame.size();) {
            const std::size_t len = frame[i + 1];
            if (i + 2 + len > frame.size()) break;
            Bytes value(frame.begin() + std::ptrdiff_t(i + 2), frame.begin() + std::ptrdiff_t(i + 2 + len));
            if (frame[i] == 0xC1) local = value;
            if (frame[i] == 0xC2) remote = value;
            i += 2 + len;
        }
        return {local, remote};
    }
    // Blocks until the client closes the connection.
    void wait_for_close() {
        std::uint8_t b;
        while (raw::recv(fd_, &b, 1) > 0) {
        }
    }
    void close() { raw::shutdown_both(fd_); }
    // Aborts the connection: the client sees a reset, not an orderly end.
    void reset() {
        raw::close_with_reset(fd_);
        fd_ = -1;
    }
    int fd() const { return fd_; }
    // True when the client has sent bytes that were not read yet.
    bool has_pending() {
        std::uint8_t b;
        return raw::readable_within(fd_, std::chrono::milliseconds(0)) && raw::recv(fd_, &b, 1, MSG_PEEK) > 0;
    }
    const std::vector<Bytes>& frames() const { return frames_; }

private:
    bool read_exact(std::uint8_t* p, std::size_t n) {
        while (n > 0) {
            auto r = raw::recv(fd_, p, n);
            if (r <= 0) return false;
            p += r;
            n -= std::size_t(r);
        }
        return true;
    }
    int fd_;
    std::vector<Bytes> frames_;
};

class ScriptedPeer {
public:
    using Script = std::function<void(PeerConn&)>;

    explicit ScriptedPeer(Script script) : script_(std::move(script)) {
        listen_fd_ = raw::tcp_socket();
        port_ = raw::listen_loopback(listen_fd_, 16);
        acceptor_ = std::thread([this] { accept_loop(); });
    }
    ~ScriptedPeer() {
        stopping_ = true;
        raw::shutdown_both(listen_fd_);
        raw::close(listen_fd_);
        acceptor_.join();
        {
            std::lock_guard lk(m_);
            for (int fd : fds_) raw::shutdown_both(fd);
        }
        for (auto& t : workers_) t.join();
    }
    std::uint16_t port() const { return port_; }
    int connections() const { return accepted_.load(); }
    // Ends every open connection: a client waiting for a reply gets its error.
    void close_all() {
        std::lock_guard lk(m_);
        for (int fd : fds_) raw::shutdown_both(fd);
    }

private:
    void accept_loop() {
        while (!stopping_) {
            const int fd = raw::accept(listen_fd_);
            if (fd < 0) return;
            raw::set_int_option(fd, IPPROTO_TCP, TCP_NODELAY, 1);
            std::lock_guard lk(m_);
            fds_.push_back(fd);
            ++accepted_;
            workers_.emplace_back([this, fd] {
                PeerConn conn(fd);
                script_(conn);
                std::lock_guard lk2(m_);
                std::erase(fds_, fd);
                if (conn.fd() >= 0) raw::close(fd);  // a reset closed it already
            });
        }
    }

    Script script_;
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> accepted_{0};
    std::thread acceptor_;
    std::mutex m_;
    std::vector<int> fds_;
    std::list<std::thread> workers_;
};

}  // namespace testing_support
