/*
 * Carries a TLS channel's bytes over a socket in COTP data frames. Outgoing records pass from the
 * channel through flush, which cuts them into frames, and incoming frames pass through pump, which
 * strips the headers and feeds the rest to the channel. The handshake and read alternate the two
 * until the channel has what they wait for.
 */
#include "secure/cotp_tls.hpp"

#include "wire/frames.hpp"

namespace ostra::s7::secure {

using protocol::Cause;
using protocol::fail;

std::vector<Bytes> cotp_data_frames(ByteSpan bytes) {
    std::vector<Bytes> frames;
    // With 1021 bytes per frame, 2500 bytes become pieces of 1021, 1021 and 458, and only the
    // third carries 0x80. Empty input gives no frame at all.
    for (std::size_t at = 0; at < bytes.size(); at += kDataPerFrame) {
        const auto part = bytes.subspan(at, std::min(kDataPerFrame, bytes.size() - at));
        const bool last = at + part.size() == bytes.size();
        wire::ByteWriter w;
        // The length counts the whole frame: the TPKT header, the 3 COTP bytes and the data. The
        // 0x02 below counts only the COTP bytes after itself.
        w.u8(wire::kTpktVersion).u8(0).u16(std::uint16_t(part.size() + wire::kTpktHeaderSize + 3));
        w.u8(0x02).u8(wire::kCotpData).u8(last ? 0x80 : 0x00);  // 0x80: end of the unit
        w.bytes(part);
        frames.push_back(w.take());
    }
    return frames;
}

asio::awaitable<Result<void>> CotpTls::flush() {
    const auto out = channel_.pending_output();
    for (const auto& frame : cotp_data_frames(out)) {
        auto sent = co_await wire::send_frame(socket_, frame);
        if (!sent) co_return sent;
        // The capture sees a frame only once its sending succeeded.
        if (on_send) on_send(frame);
    }
    co_return Result<void>{};
}

asio::awaitable<Result<void>> CotpTls::pump(std::optional<Clock::time_point> until) {
    auto next = reader_.next(socket_, until);
    auto frame = co_await std::move(next);
    if (!frame) co_return fail(wire::frame_failure(frame.error()));
    const auto payload = frame->subspan(wire::kTpktHeaderSize);
    if (wire::is_cotp_disconnect(payload))
        co_return fail(ProtocolError(Cause::Closed, "the PLC ended the connection (COTP disconnect request)"));
    // The three bytes are the COTP length, type and end mark. The end mark isn't evaluated,
    // because TLS records carry their own lengths and may span frames.
    if (payload.size() < 3 || payload[1] != wire::kCotpData)
        co_return fail(ProtocolError::protocol("a frame that is not COTP data inside the secured connection"));
    channel_.feed(payload.subspan(3));
    co_return Result<void>{};
}

// Every pump gets the same time point, so the deadline covers the whole handshake and not each
// frame.
asio::awaitable<Result<void>> CotpTls::handshake(std::optional<Clock::time_point> until) {
    for (;;) {
        auto step = channel_.handshake();
        // An alert for the peer (a refused certificate) goes out before the error is told.
        auto flushed = co_await flush();
        if (!step) co_return fail(ProtocolError(Cause::SetupRefused, "TLS " + step.error()));
        if (!flushed) co_return flushed;
        // Done only after the flush, so the last handshake message has left before a caller writes
        // data.
        if (*step) co_return Result<void>{};
        auto in = co_await pump(until);
        if (!in) {
            if (in.error().cause() == Cause::Timeout)
                co_return fail(ProtocolError(Cause::Timeout, "TLS handshake: no answer in time"));
            if (in.error().cause() == Cause::Closed)
                co_return fail(ProtocolError(Cause::SetupRefused,
                                             "the PLC closed the connection during the TLS handshake (it accepts only "
                                             "TLS 1.3 with x25519)"));
            co_return in;
        }
    }
}

asio::awaitable<Result<void>> CotpTls::write(ByteSpan plain) {
    if (auto w = channel_.write(plain); !w) co_return fail(ProtocolError(Cause::Network, w.error()));
    co_return co_await flush();
}

asio::awaitable<Result<Bytes>> CotpTls::read(std::optional<Clock::time_point> until) {
    for (;;) {
        auto got = channel_.read();
        // Post-handshake messages (a key update) may need an answer.
        if (auto flushed = co_await flush(); !flushed) co_return fail(flushed.error());
        if (!got) {
            if (channel_.closed()) co_return fail(ProtocolError(Cause::Closed, "the PLC closed the secured connection"));
            co_return fail(ProtocolError::protocol(got.error()));
        }
        // Empty means no application data is ready yet, for instance with half a record in, so
        // another frame is fetched.
        if (!got->empty()) co_return std::move(*got);
        auto in = co_await pump(until);
        if (!in) co_return fail(in.error());
    }
}

asio::awaitable<void> CotpTls::shutdown() {
    channel_.shutdown();
    auto flushed = co_await flush();
    (void)flushed;  // a peer already gone needs no close_notify
}

}  // namespace ostra::s7::secure
