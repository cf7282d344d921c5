#include "io/transport.hpp"

#include <cstdio>
#include <string>

#include <asio/error.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "ostra/s7/types.hpp"

namespace ostra::s7::wire {

namespace {
// Delivers the error code inside the result tuple, so a failed read or write is handled in line
// and does not throw.
constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);

}  // namespace

asio::awaitable<std::expected<ByteSpan, FrameReader::Error>> FrameReader::next(asio::ip::tcp::socket& s,
                                                                             std::optional<Clock::time_point> until) {
    for (;;) {
        auto frame = buffer_.next();
        if (!frame) {
            buffer_.clear();  // the stream is out of step; drop what is buffered
            auto step = frame.error().kind == TpktError::Version ? Error::Version : Error::Length;
            co_return std::unexpected(Error{step, std::to_string(frame.error().value), {}});
        }
        if (*frame) {
            partial_since_.reset();
            if (on_frame) on_frame(**frame);
            co_return **frame;
        }
        // A frame under way must finish within the frame limit, whatever the caller's own deadline.
        auto deadline = until;
        if (buffer_.buffered() > 0 && frame_limit_.count() > 0) {
            // Bytes left behind the previous frame have no start time, as handing that frame out
            // reset it; their time runs from this call.
            if (!partial_since_) partial_since_ = Clock::now();
            const auto frame_end = *partial_since_ + frame_limit_;
            if (!deadline || frame_end < *deadline) deadline = frame_end;
        }
        auto space = buffer_.prepare();
        auto read = s.async_read_some(asio::buffer(space.data(), space.size()), kTuple);
        std::tuple<std::error_code, std::size_t> got;
        if (deadline) {
            // Rounded up and kept at 1 or more, because with_deadline takes 0 as no limit: 0.4 ms
            // left gives 1, and so does a deadline already 3 ms past.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
            auto timed_read = with_deadline(std::move(read), std::uint64_t(std::max<std::int64_t>(left.count(), 1)));
            auto timed = co_await std::move(timed_read);
            if (!timed) {
                stream_ended_ = true;
                co_return std::unexpected(Error{Error::TimedOut, "no whole frame in time", {}});
            }
            got = *timed;
        } else {
            got = co_await std::move(read);
        }
        auto [ec, n] = got;
        if (ec) {
            // An aborted operation means this read was cancelled, not that the peer or the socket
            // is gone, so the flag stays as it was.
            if (ec != asio::error::operation_aborted) stream_ended_ = true;
            auto step = buffer_.buffered() < kTpktHeaderSize ? Error::Header : Error::Payload;
            co_return std::unexpected(Error{step, io_error_text(ec), ec});
        }
        buffer_.commit(n);
        if (buffer_.buffered() > 0 && !partial_since_) partial_since_ = Clock::now();
    }
}

ProtocolError frame_failure(const FrameReader::Error& e) {
    switch (e.step) {
        case FrameReader::Error::Header:
        case FrameReader::Error::Payload: return io_failure(e.io);
        case FrameReader::Error::Version: {
            // Every ISO-on-TCP frame starts with 3; anything else is some other protocol on the port.
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%02X", unsigned(std::stoul(e.text)) & 0xFFu);
            return {Cause::NotS7, std::string("the answer is not ISO-on-TCP (it starts with ") + hex + ", not 0x03)"};
        }
        case FrameReader::Error::Length:
            return ProtocolError::protocol("malformed TPKT header: its length " + e.text + " is shorter than the header");
        case FrameReader::Error::TimedOut: break;
    }
    return {Cause::Timeout, "the PLC started an answer but did not finish it in time"};
}

asio::awaitable<Result<ByteSpan>> read_s7_response(FrameReader& reader, asio::ip::tcp::socket& s) {
    auto frame = co_await reader.next(s);
    if (!frame) co_return protocol::fail(frame_failure(frame.error()));
    const auto cotp = frame->subspan(kTpktHeaderSize);
    if (cotp.size() >= 2 && cotp[1] == kCotpDisconnectRequest)
        co_return protocol::fail(ProtocolError(Cause::Closed, "the PLC ended the connection (COTP disconnect request)"));
    if (cotp.size() < kCotpDataHeaderSize)
        co_return protocol::fail(ProtocolError::protocol("malformed COTP header: " + std::to_string(cotp.size()) +
                                                         " bytes, where a data frame's header has 3"));
    if (cotp[0] != kCotpDataHeaderSize - 1 || cotp[1] != kCotpData)
        co_return protocol::fail(ProtocolError::protocol("malformed COTP header: not a data frame (length " +
                                                         std::to_string(cotp[0]) + ", code " + hex2(cotp[1]) + ")"));
    co_return cotp.subspan(kCotpDataHeaderSize);
}

std::string io_error_text(const std::error_code& ec) {
    if (ec == asio::error::eof) return "early eof";
    if (ec.category() == asio::system_category()) {
        // Windows ends its texts with a full stop; the code in brackets follows it on every system.
        auto text = ec.message();
        while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
        return text + " (os error " + std::to_string(ec.value()) + ")";
    }
    return ec.message();
}

ProtocolError io_failure(const std::error_code& ec) {
    if (ec == asio::error::eof) return {Cause::Closed, "the PLC closed the connection"};
    if (ec == asio::error::connection_reset || ec == asio::error::broken_pipe)
        return {Cause::Closed, "the PLC closed the connection: " + io_error_text(ec)};
    if (ec == asio::error::connection_refused) return {Cause::Refused, "nothing listens there: " + io_error_text(ec)};
    // This is the operating system's own timeout; a missed deadline in next() arrives as TimedOut
    // and never gets here.
    if (ec == asio::error::timed_out) return {Cause::Timeout, io_error_text(ec)};
    return {Cause::Network, io_error_text(ec)};
}

asio::awaitable<Result<void>> send_frame(asio::ip::tcp::socket& s, ByteSpan frame) {
    auto [ec, n] = co_await asio::async_write(s, asio::buffer(frame.data(), frame.size()), kTuple);
    if (ec) co_return protocol::fail(io_failure(ec));
    if (n != frame.size()) co_return protocol::fail(ProtocolError(Cause::Network, "the request went out only in part"));
    co_return Result<void>{};
}

asio::awaitable<Result<void>> send_s7(asio::ip::tcp::socket& s, ByteSpan pdu) {
    // The TPKT length field has 16 bits and counts the headers too: 65528 + 7 = 65535.
    if (pdu.size() > kMaxPduInFrame)
        co_return protocol::fail(ProtocolError::bad_input("a request of " + std::to_string(pdu.size()) +
                                                          " bytes does not fit one frame"));
    const auto frame = wrap_s7(pdu);
    // Awaited here so that frame outlives the write, which only borrows its bytes.
    co_return co_await send_frame(s, frame);
}

asio::awaitable<Result<ByteSpan>> read_cotp_cc(FrameReader& reader, asio::ip::tcp::socket& s) {
    auto frame = co_await reader.next(s);
    if (!frame) co_return protocol::fail(frame_failure(frame.error()));
    co_return frame->subspan(kTpktHeaderSize);
}

}  // namespace ostra::s7::wire
