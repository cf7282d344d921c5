#pragma once
// TPKT and COTP framing, the S7 header and the setup-communication exchange.
#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "wire/bytes.hpp"
#include "ostra/protocol/error.hpp"
#include "wire/error_codes.hpp"
#include "ostra/s7/connection_settings.hpp"

namespace ostra::s7::wire {

using protocol::ProtocolError;
using protocol::Result;

enum : std::uint8_t {
    kTpktVersion = 0x03,      // RFC 1006 version byte
    kCotpConnectRequest = 0xE0,
    kCotpConnectConfirm = 0xD0,
    kCotpError = 0x70,           // the peer rejects a TPDU it cannot take
    kCotpDisconnectRequest = 0x80,  // the peer refuses or ends the connection
    kCotpData = 0xF0,
    kS7ProtocolId = 0x32,
    kS7Job = 0x01,            // message type of a job request
    kS7AckData = 0x03,        // message type of a job response
    kS7UserData = 0x07,       // message type of user-data (SZL) requests
    kFnSetupComm = 0xF0,
    kFnReadVar = 0x04,
    kFnWriteVar = 0x05,
};

inline constexpr std::size_t kTpktHeaderSize = 4;
inline constexpr std::size_t kCotpDataHeaderSize = 3;
inline constexpr std::uint16_t kDefaultPduSize = 480;
inline constexpr std::uint16_t kMaxPduSize = 960;
// The TPKT length field bounds one frame; one PDU is at most this long.
inline constexpr std::size_t kMaxPduInFrame = 65535 - kTpktHeaderSize - kCotpDataHeaderSize;

// Per-connection PDU reference: each request takes the value and advances it.
class PduRefCounter {
public:
    explicit PduRefCounter(std::uint16_t start = 1) : next_(start) {}
    std::uint16_t take() { return next_.fetch_add(1, std::memory_order_relaxed); }
    std::uint16_t peek() const { return next_.load(std::memory_order_relaxed); }

private:
    std::atomic<std::uint16_t> next_;
};

// The connection request from the local TSAP to the remote one (each 1 to 32 bytes).
Bytes build_cotp_cr(const Tsap& local, const Tsap& remote);
Bytes build_cotp_cr(std::uint8_t rack, std::uint8_t slot);
// Frame around one S7 PDU: TPKT header and COTP data header.
Bytes wrap_s7(ByteSpan pdu);
// Total frame length from a 4-byte TPKT header, or the texts of the frame reader.
struct TpktError { enum Kind { Version, Length } kind; unsigned value; };
std::expected<std::size_t, TpktError> tpkt_length(ByteSpan header);
// The COTP connection confirm check; the error is the "Expected COTP CC" text.
std::expected<void, std::string> check_cotp_cc(ByteSpan payload);
// True when the payload is the peer's disconnect request: it refused the TSAPs.
bool is_cotp_disconnect(ByteSpan payload);

// The reason byte of a disconnect request.
enum : std::uint8_t {
    kDrCongestion = 0x01,         // no connection resource free at this TSAP
    kDrAddressUnknown = 0x03,     // no such TSAP here
    kDrCongestionAtConnect = 0x81,  // congestion, told at the connection request
};
// A disconnect request's reason: length indicator, code, two references, then the
// reason. Nothing when the payload is no disconnect request or too short for one.
std::optional<std::uint8_t> cotp_disconnect_reason(ByteSpan payload);

// Asks for pdu_size; the answer carries what the peer grants.
Bytes build_s7_setup_comm(std::uint16_t pdu_ref, std::uint16_t pdu_size = kDefaultPduSize);
Result<std::uint16_t> parse_setup_comm_response(ByteSpan pdu);

// Job request header (10 bytes).
void put_job_header(ByteWriter& w, std::uint16_t pdu_ref, std::uint16_t param_len, std::uint16_t data_len);

}  // namespace ostra::s7::wire
