#pragma once
// Moving whole TPKT frames over a connected socket. The framing rules are in
// frames.hpp; this file only adds the socket and the error texts.
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include <asio/awaitable.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "io/frame_buffer.hpp"
#include "wire/frames.hpp"

namespace ostra::s7::wire {

// The operating system's text for an I/O error; an early end of stream is "early eof".
std::string io_error_text(const std::error_code& ec);
// A socket error as the caller acts on it: the peer closed or reset (Closed),
// nothing listens (Refused), anything else (Network), with the OS text kept.
ProtocolError io_failure(const std::error_code& ec);

// Send one S7 PDU in one frame; a failure keeps the operating system's text.
asio::awaitable<Result<void>> send_s7(asio::ip::tcp::socket& s, ByteSpan pdu);
asio::awaitable<Result<void>> send_frame(asio::ip::tcp::socket& s, ByteSpan frame);
// Reads whole frames through a buffer, so most replies take one system call.
// The one frame reader of the library: the client's handshake and exchanges and
// every simulator connection read through it.
class FrameReader {
public:
    using Clock = std::chrono::steady_clock;
    struct Error {
        enum Step { Header, Version, Length, Payload, TimedOut } step;
        std::string text;
        std::error_code io;  // the socket's error, for Header and Payload
    };
    // frame_limit: time a frame may take from its first byte to its last (zero: no limit),
    // so a peer that starts a frame and goes silent is let go.
    explicit FrameReader(std::chrono::milliseconds frame_limit = std::chrono::milliseconds(0))
        : frame_limit_(frame_limit) {}
    // The next frame, TPKT header included; valid until the next call. With until,
    // the frame must be complete by then.
    asio::awaitable<std::expected<ByteSpan, Error>> next(asio::ip::tcp::socket& s,
                                                          std::optional<Clock::time_point> until = std::nullopt);
    // True once the socket itself failed or ended: nothing more will arrive.
    bool stream_ended() const { return stream_ended_; }
    // True while part of a frame has arrived and the rest has not.
    bool mid_frame() const { return buffer_.buffered() > 0; }
    // Memory the buffer holds now.
    std::size_t capacity() const { return buffer_.capacity(); }
    // Sees every whole frame as it is handed out (a capture of the traffic); must not block.
    std::function<void(ByteSpan frame)> on_frame;

private:
    FrameBuffer buffer_;
    std::chrono::milliseconds frame_limit_;
    std::optional<Clock::time_point> partial_since_;  // when the frame being assembled began
    bool stream_ended_ = false;
};
// The frame reader's failure as the library's error.
ProtocolError frame_failure(const FrameReader::Error& e);
// Read one frame through the buffer and return the S7 PDU inside it.
asio::awaitable<Result<ByteSpan>> read_s7_response(FrameReader& reader, asio::ip::tcp::socket& s);
// Read one frame through the buffer and return what follows its TPKT header.
asio::awaitable<Result<ByteSpan>> read_cotp_cc(FrameReader& reader, asio::ip::tcp::socket& s);

// Runs op with a time limit; nullopt when the limit passed first (op is cancelled).
template <class T>
asio::awaitable<std::optional<T>> with_deadline(asio::awaitable<T> op, std::uint64_t timeout_ms) {
    using namespace asio::experimental::awaitable_operators;
    if (timeout_ms == 0) co_return co_await std::move(op);
    // Beyond a year the clock's nanoseconds could overflow; no caller means that long anyway.
    constexpr std::uint64_t kLongest = 365ull * 24 * 60 * 60 * 1000;
    asio::steady_timer timer(co_await asio::this_coro::executor,
                             std::chrono::milliseconds(std::min(timeout_ms, kLongest)));
    auto r = co_await (std::move(op) || timer.async_wait(asio::use_awaitable));
    if (r.index() == 0) co_return std::move(std::get<0>(r));
    co_return std::nullopt;
}

}  // namespace ostra::s7::wire
