#pragma once
// TLS records carried in COTP data frames over one socket: the records the
// channel writes go out in data frames of at most one TPDU, the payloads of the
// data frames that come in are fed to the channel. Client and simulator alike.
#include <chrono>
#include <functional>
#include <optional>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "io/transport.hpp"
#include "ostra/protocol/error.hpp"
#include "secure/tls_channel.hpp"

namespace ostra::s7::secure {

using protocol::ProtocolError;
using protocol::Result;
using Clock = std::chrono::steady_clock;

// The largest TPDU the connection request asks for (1024 bytes) less the data header.
inline constexpr std::size_t kDataPerFrame = 1024 - 3;

// The data frames that carry bytes, the last one marked as the end of the unit.
std::vector<Bytes> cotp_data_frames(ByteSpan bytes);

class CotpTls {
public:
    CotpTls(asio::ip::tcp::socket& socket, wire::FrameReader& reader, TlsChannel channel)
        : socket_(socket), reader_(reader), channel_(std::move(channel)) {}

    // Every frame sent, for a capture; must not block.
    std::function<void(ByteSpan frame)> on_send;

    // The handshake to its end, or the error that stopped it (the peer's alert,
    // a failed certificate check, the deadline).
    asio::awaitable<Result<void>> handshake(std::optional<Clock::time_point> until);
    asio::awaitable<Result<void>> write(ByteSpan plain);
    // Decrypted bytes, at least one, by until.
    asio::awaitable<Result<Bytes>> read(std::optional<Clock::time_point> until);
    // A clean close: the close_notify goes out (the socket stays the caller's).
    asio::awaitable<void> shutdown();

    TlsChannel& channel() { return channel_; }

private:
    asio::awaitable<Result<void>> flush();
    // One frame in, its data fed to the channel.
    asio::awaitable<Result<void>> pump(std::optional<Clock::time_point> until);

    asio::ip::tcp::socket& socket_;
    wire::FrameReader& reader_;
    TlsChannel channel_;
};

}  // namespace ostra::s7::secure
