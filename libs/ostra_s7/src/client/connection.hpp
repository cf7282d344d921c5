#pragma once
// The state of one live S7 connection: the socket, the PDU reference counter,
// the receive buffer and the watchdog that bounds every exchange.
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include "wire/frames.hpp"
#include "client/read_plan.hpp"
#include "ostra/s7/client.hpp"
#include "io/transport.hpp"
#include "io/pcap.hpp"

namespace ostra::s7 {

struct S7Client::Inner : std::enable_shared_from_this<S7Client::Inner> {
    // The socket's executor is a strand: exchanges and the watchdog never run at once.
    explicit Inner(asio::ip::tcp::socket s);
    ~Inner();

    // Records the connection in file from here on: the TCP handshake, then every frame both ways.
    void start_capture(std::shared_ptr<CaptureFile> file);
    // A frame this side sent, for the capture.
    void captured_send(wire::ByteSpan frame);

    asio::ip::tcp::socket stream;
    wire::PduRefCounter counter{1};
    std::uint16_t pdu_size = wire::kDefaultPduSize;
    std::uint8_t rack = 0;
    std::uint8_t slot = 1;
    TsapPair tsaps;

    // Set when a reply went missing or belonged to another request: whatever
    // arrives next cannot be trusted, so the client drops the connection.
    bool out_of_step = false;
    // One request and its reply; the reply stays valid until the next exchange.
    // With keep_on_timeout, a request that went out whole but got no answer in
    // time leaves the connection in step: its late answer, known by its PDU
    // reference, is dropped when it arrives. Errors are not yet named for an operation.
    asio::awaitable<Result<wire::ByteSpan>> exchange(wire::ByteSpan pdu, std::uint64_t timeout_ms,
                                                     bool keep_on_timeout = false);
    // The read plan of the last tag list read on this connection, for the next poll of the same list.
    std::vector<S7Tag> planned_tags;
    std::shared_ptr<const wire::MergedPlan> planned;

    // True once the socket failed or the peer closed: the link is gone.
    bool broken() const { return broken_; }

    // Called once, on the socket's strand, when the link is found gone while
    // no exchange runs (peer closed, keep-alive gave up). Setting it starts the watch.
    std::function<void(ProtocolError)> on_idle_loss;
    void watch_idle();
    // The connection's frame reader, for the handshake before the first exchange.
    wire::FrameReader& reader() { return reader_; }

private:
    using Clock = std::chrono::steady_clock;
    // One timer per connection, re-armed only when it fires: an exchange just
    // moves the deadline, so a bounded exchange costs no timer system call.
    void arm(Clock::time_point deadline);
    void wait_watchdog();
    void on_watchdog(std::uint64_t generation);
    void on_readable(const std::error_code& ec, std::uint64_t generation);
    // After an exchange the idle watch starts only once the link has rested
    // about this long (the watchdog's next firing): a reply would otherwise wake
    // the watch on every poll, which costs as much as the exchange's own read.
    // Polls closer together than this never start it; a timer re-armed at most
    // once per period keeps the cost of polls further apart no higher than before.
    void schedule_idle_watch();
    static constexpr std::chrono::milliseconds kIdleWatchDelay{500};

    // PDU references of requests given up while their answers may still come.
    std::deque<std::uint16_t> abandoned_;
    static constexpr std::size_t kMaxAbandoned = 16;

    struct Capture {
        std::shared_ptr<CaptureFile> file;
        wire::TcpCapture tcp;
    };
    std::optional<Capture> capture_;

    wire::FrameReader reader_;
    asio::steady_timer watchdog_;
    Clock::time_point deadline_ = Clock::time_point::max();
    std::uint64_t wait_generation_ = 0;
    bool watchdog_waiting_ = false;
    bool timed_out_ = false;
    // Once the socket failed, later exchanges fail at once with the failure
    // that broke it instead of touching a dead socket again.
    bool broken_ = false;
    std::optional<ProtocolError> broken_by_;
    void break_with(const ProtocolError& e);
    // The idle watch: a wait for readability while no exchange runs. Each
    // exchange bumps the generation, so a wait woken by its reply is not
    // taken for a peer that closed. A peer closing just after an exchange is
    // noticed when the watch starts, at most kIdleWatchDelay later.
    bool in_exchange_ = false;
    bool idle_waiting_ = false;
    std::uint64_t idle_generation_ = 0;
};

}  // namespace ostra::s7
