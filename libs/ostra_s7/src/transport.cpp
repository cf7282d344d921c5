/*
 * Moves TPKT frames between a socket and memory and turns each failure into a fixed wording. There
 * are two ways to read: read_frame takes exactly one frame from the socket, while FrameReader
 * reads whatever has arrived into its buffer and hands out frames from there. Both
 * read_s7_response overloads strip the TPKT and COTP headers down to the S7 PDU. Sending goes from
 * send_s7, which wraps the PDU, to send_frame, which writes it.
 */
#include "transport.hpp"

#include <asio/error.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

namespace ostra::s7::wire {

namespace {
// Makes each operation return its error code as a value, so a failed read or write does not throw
// out of the coroutine.
constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);

// Reads one TPKT frame; the error names which half failed and why.
struct FrameError {
    // Tells the callers which message prefix to use; for Version and Length, text holds the
    // offending number instead of a system message.
    enum Step { Header, Version, Length, Payload } step;
    std::string text;
};
// async_read completes only when its buffer is full or an error occurs, so this takes the header,
// learns the length, and then reads just that many bytes. Nothing of a following frame is
// consumed.
asio::awaitable<std::expected<Bytes, FrameError>> read_frame(asio::ip::tcp::socket& s) {
    std::uint8_t head[kTpktHeaderSize];
    auto [ec, n] = co_await asio::async_read(s, asio::buffer(head), kTuple);
    if (ec) co_return std::unexpected(FrameError{FrameError::Header, io_error_text(ec)});
    auto len = tpkt_length(head);
    if (!len) {
        auto step = len.error().kind == TpktError::Version ? FrameError::Version : FrameError::Length;
        co_return std::unexpected(FrameError{step, std::to_string(len.error().value)});
    }
    // The TPKT length counts its own header: a length of 25 leaves 21 payload bytes.
    Bytes payload(*len - kTpktHeaderSize);
    if (!payload.empty()) {
        auto [ec2, n2] = co_await asio::async_read(s, asio::buffer(payload), kTuple);
        if (ec2) co_return std::unexpected(FrameError{FrameError::Payload, io_error_text(ec2)});
    }
    co_return payload;
}
}  // namespace

// Serves a frame already buffered without touching the socket, and otherwise reads and tries again
// until one is complete. The returned span points into buffer_, so copy it before calling again if
// it must last.
asio::awaitable<std::expected<ByteSpan, FrameReader::Error>> FrameReader::next(asio::ip::tcp::socket& s) {
    for (;;) {
        auto frame = buffer_.next();
        if (!frame) {
            buffer_.clear();  // the stream is out of step; drop what is buffered
            auto step = frame.error().kind == TpktError::Version ? Error::Version : Error::Length;
            co_return std::unexpected(Error{step, std::to_string(frame.error().value)});
        }
        if (*frame) co_return **frame;
        auto space = buffer_.prepare();
        auto [ec, n] = co_await s.async_read_some(asio::buffer(space.data(), space.size()), kTuple);
        if (ec) {
            // A cancelled read, as with_deadline causes on a timeout, says nothing about the
            // connection. The bytes received so far stay buffered, and a later call can finish the
            // frame.
            if (ec != asio::error::operation_aborted) stream_ended_ = true;
            auto step = buffer_.buffered() < kTpktHeaderSize ? Error::Header : Error::Payload;
            co_return std::unexpected(Error{step, io_error_text(ec)});
        }
        buffer_.commit(n);
    }
}

asio::awaitable<Result<ByteSpan>> read_s7_response(FrameReader& reader, asio::ip::tcp::socket& s) {
    auto frame = co_await reader.next(s);
    auto failed = [](std::string t) { return protocol::fail(ProtocolError::read_failed(std::move(t))); };
    if (!frame) {
        switch (frame.error().step) {
            case FrameReader::Error::Header: co_return failed("S7 TPKT header: " + frame.error().text);
            case FrameReader::Error::Version: co_return failed("Invalid TPKT version: " + frame.error().text);
            case FrameReader::Error::Length: co_return failed("Invalid TPKT length: " + frame.error().text);
            case FrameReader::Error::Payload: co_return failed("S7 payload: " + frame.error().text);
        }
    }
    // This frame still carries its TPKT header, unlike the one from read_frame, so both header
    // sizes count. A frame of exactly that size gives an empty PDU.
    if (frame->size() <= kTpktHeaderSize + kCotpDataHeaderSize - 1) co_return failed("S7 COTP payload too short");
    co_return frame->subspan(kTpktHeaderSize + kCotpDataHeaderSize);
}

std::string io_error_text(const std::error_code& ec) {
    if (ec == asio::error::eof) return "early eof";
    // Only system errors get the number appended; asio's own categories give the bare message.
    if (ec.category() == asio::system_category())
        return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
    return ec.message();
}

asio::awaitable<std::expected<void, std::string>> send_frame(asio::ip::tcp::socket& s, ByteSpan frame) {
    auto [ec, n] = co_await asio::async_write(s, asio::buffer(frame.data(), frame.size()), kTuple);
    if (ec || n != frame.size()) co_return std::unexpected("Failed to send S7 data");
    co_return std::expected<void, std::string>{};
}

asio::awaitable<std::expected<void, std::string>> send_s7(asio::ip::tcp::socket& s, ByteSpan pdu) {
    if (pdu.size() > kMaxPduInFrame) co_return std::unexpected("Failed to send S7 data");
    // send_frame takes only a view, so the wrapped frame stays in a local of this coroutine until
    // the write has finished.
    const auto frame = wrap_s7(pdu);
    co_return co_await send_frame(s, frame);
}

// Reads past any FrameReader: bytes already in a reader's buffer are not seen here, so do not mix
// the two on one socket while such bytes wait.
asio::awaitable<Result<Bytes>> read_s7_response(asio::ip::tcp::socket& s) {
    auto frame = co_await read_frame(s);
    auto failed = [](std::string t) { return protocol::fail(ProtocolError::read_failed(std::move(t))); };
    if (!frame) {
        switch (frame.error().step) {
            case FrameError::Header: co_return failed("S7 TPKT header: " + frame.error().text);
            case FrameError::Version: co_return failed("Invalid TPKT version: " + frame.error().text);
            case FrameError::Length: co_return failed("Invalid TPKT length: " + frame.error().text);
            case FrameError::Payload: co_return failed("S7 payload: " + frame.error().text);
        }
    }
    if (frame->size() <= kCotpDataHeaderSize - 1) co_return failed("S7 COTP payload too short");
    frame->erase(frame->begin(), frame->begin() + kCotpDataHeaderSize);
    // frame is an expected, so without the move its bytes would be copied into the result.
    co_return std::move(*frame);
}

// The COTP header stays in the result, undecoded, for the caller to examine.
asio::awaitable<std::expected<Bytes, std::string>> read_cotp_cc(asio::ip::tcp::socket& s) {
    auto frame = co_await read_frame(s);
    if (!frame) {
        switch (frame.error().step) {
            case FrameError::Header: co_return std::unexpected("TPKT header read: " + frame.error().text);
            case FrameError::Version: co_return std::unexpected("Invalid TPKT version: " + frame.error().text);
            case FrameError::Length: co_return std::unexpected("Invalid TPKT packet length: " + frame.error().text);
            case FrameError::Payload: co_return std::unexpected("COTP payload read: " + frame.error().text);
        }
    }
    co_return std::move(*frame);
}

}  // namespace ostra::s7::wire
