#pragma once
// The simulator's answer to one received TPKT payload, as a pure function of
// the connection's phase, the payload and the memory: no sockets, so every
// byte sequence can be fed to it directly.
#include <cstdint>

#include "bytes.hpp"
#include "plc_state.hpp"
#include "server_memory.hpp"

namespace ostra::s7::sim {

// A connection first awaits the COTP connection request, then the setup
// request, then serves S7 jobs until it closes.
enum class Phase : std::uint8_t { AwaitConnect, AwaitSetup, Serving };

struct Session {
    Phase phase = Phase::AwaitConnect;
    std::uint16_t pdu_size = 480;  // granted at setup; informational, requests are not refused for it
};

enum class Verdict : std::uint8_t {
    Reply,  // send the frame written to out
    Close,  // end this connection without an answer
};

// Everything a simulated CPU holds: its memory and its own state.
struct Plc {
    explicit Plc(std::size_t client_memory_limit = std::size_t(64) << 20, S7ServerIdentity identity = {})
        : memory(client_memory_limit), state(std::move(identity)) {}
    PlcMemory memory;
    PlcState state;
};

// Our PDU size and job limits, granted as the lower of these and the client's wish.
inline constexpr std::uint16_t kServerPduSize = 480;
inline constexpr std::uint16_t kServerMaxJobs = 0x0100;

// Answers one payload (the bytes after the 4-byte TPKT header). On Reply, out
// holds one whole TPKT frame; out is cleared first and its capacity reused.
Verdict answer_payload(Session& session, ByteSpan payload, Plc& plc, Bytes& out);

}  // namespace ostra::s7::sim
