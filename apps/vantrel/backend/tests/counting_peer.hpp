#pragma once
// A TCP peer on loopback that counts what it receives and answers nothing
// beyond the connection setup, so a test can see whether a command sent bytes
// and can hold a client's exchange open for as long as it likes.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "scripted_peer.hpp"

namespace backend_test {

class CountingPeer {
public:
    // With accept_setup, the COTP and S7 setup are answered (480 bytes granted) so a client connects.
    explicit CountingPeer(bool accept_setup = true)
        : peer_([this, accept_setup](testing_support::PeerConn& c) { serve(c, accept_setup); }) {}

    std::uint16_t port() const { return peer_.port(); }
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
    void close_all() { peer_.close_all(); }

private:
    void serve(testing_support::PeerConn& c, bool accept_setup) {
        if (accept_setup && !c.accept_setup(480)) return;
        testing_support::Bytes frame;
        while (c.receive_frame(frame)) {
            bytes_ += frame.size();
            ++frames_;
        }
        c.close();
    }

    std::atomic<std::size_t> bytes_{0};
    std::atomic<std::size_t> frames_{0};
    // Last, so its connections end before the counters they touch.
    testing_support::ScriptedPeer peer_;
};

}  // namespace backend_test
