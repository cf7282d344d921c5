#pragma once
// Moving whole TPKT frames over a connected socket. The framing rules are in
// frames.hpp; this file only adds the socket and the error texts.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include <asio/awaitable.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "frame_buffer.hpp"
#include "frames.hpp"

namespace ostra::s7::wire {

// The operating system's text for an I/O error; an early end of stream is "early eof".
std::string io_error_text(const std::error_code& ec);

// Send one S7 PDU in one frame; the error text is always "Failed to send S7 data".
asio::awaitable<std::expected<void, std::string>> send_s7(asio::ip::tcp::socket& s, ByteSpan pdu);
asio::awaitable<std::expected<void, std::string>> send_frame(asio::ip::tcp::socket& s, ByteSpan frame);
// Read one frame and return the S7 PDU inside it, or ReadFailed.
asio::awaitable<Result<Bytes>> read_s7_response(asio::ip::tcp::socket& s);
// Reads whole frames through a buffer, so most replies take one system call.
class FrameReader {
public:
    struct Error {
        enum Step { Header, Version, Length, Payload } step;
        std::string text;
    };
    // The next frame, TPKT header included; valid until the next call.
    asio::awaitable<std::expected<ByteSpan, Error>> next(asio::ip::tcp::socket& s);
    // True once the socket itself failed or ended: nothing more will arrive.
    bool stream_ended() const { return stream_ended_; }
    // True while part of a frame has arrived and the rest has not.
    bool mid_frame() const { return buffer_.buffered() > 0; }

private:
    FrameBuffer buffer_;
    bool stream_ended_ = false;
};
// Read one frame through the buffer and return the S7 PDU inside it, or ReadFailed.
asio::awaitable<Result<ByteSpan>> read_s7_response(FrameReader& reader, asio::ip::tcp::socket& s);

// Read one frame and return its whole payload; the error is the text of the setup step.
asio::awaitable<std::expected<Bytes, std::string>> read_cotp_cc(asio::ip::tcp::socket& s);

// Runs op with a time limit; nullopt when the limit passed first (op is cancelled).
template <class T>
asio::awaitable<std::optional<T>> with_deadline(asio::awaitable<T> op, std::uint64_t timeout_ms) {
    using namespace asio::experimental::awaitable_operators;
    if (timeout_ms == 0) co_return co_await std::move(op);
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(timeout_ms));
    auto r = co_await (std::move(op) || timer.async_wait(asio::use_awaitable));
    if (r.index() == 0) co_return std::move(std::get<0>(r));
    co_return std::nullopt;
}

}  // namespace ostra::s7::wire
