#pragma once
// The simulator's answer to one received TPKT payload, as a pure function of
// the connection's phase, the payload and the memory: no sockets, so every
// byte sequence can be fed to it directly.
#include <cstdint>
#include <optional>

#include "wire/bytes.hpp"
#include "sim/personality.hpp"
#include "sim/plc_state.hpp"
#include "sim/server_blocks.hpp"
#include "sim/server_control.hpp"
#include "sim/server_memory.hpp"

namespace ostra::s7::sim {

// A connection first awaits the COTP connection request, then the setup
// request, then serves S7 jobs until it closes.
enum class Phase : std::uint8_t { AwaitConnect, AwaitSetup, Serving };

// The rest of a user-data answer too long for one PDU, sent part by part as
// the client asks for the next.
struct PendingParts {
    std::uint8_t group = 0;
    std::uint8_t subfunction = 0;
    std::uint8_t data_unit_ref = 0;
    std::size_t unit = 1;  // parts hold whole units (records, list entries)
    Bytes rest;
};

struct Session {
    Phase phase = Phase::AwaitConnect;
    std::uint16_t pdu_size = 480;  // granted at setup; long user-data answers are split to fit it
    std::optional<PendingParts> pending = std::nullopt;
    std::uint8_t next_data_unit_ref = 0x10;
    BlockSession blocks = {};  // the open upload
    bool legitimized = false;  // the password was given on this connection
    // The connection resource taken at the connection request, given back when the connection ends.
    std::optional<ConnectionType> resource = std::nullopt;
};

enum class Verdict : std::uint8_t {
    Reply,       // send the frame written to out
    Close,       // end this connection without an answer
    ReplyClose,  // send the frame written to out, then end the connection (a refused connection request)
};

// Everything a simulated CPU holds: its memory, its own state, its blocks and clock.
struct Plc {
    explicit Plc(std::size_t client_memory_limit = std::size_t(64) << 20, S7ServerIdentity identity = {},
                 std::vector<S7ServerCodeBlock> code_blocks = {}, std::vector<S7ServerPoint> start = {},
                 Personality how = {})
        : personality(std::move(how)), memory(client_memory_limit, personality.profile().areas),
          state(std::move(identity)), blocks(std::move(code_blocks), PlcClock::host_wall_ms()),
          start_values(std::move(start)) {
        if (const auto& v = personality.profile().v_memory) memory.create_data_block(v->number, v->size);
        for (const auto& db : personality.data_blocks) {
            memory.create_data_block(db.number, db.size);
            if (db.optimized) memory.mark_optimized(db.number);
        }
        // Every stamp the CPU makes is in its own time, which a client may have set.
        state.use_clock([this] { return clock.now(); });
        restore_start();
    }
    // The data blocks' downloaded bytes, then the points over them. The caller holds the memory's lock where it is shared.
    void restore_start() {
        for (const auto& db : personality.data_blocks)
            if (!db.bytes.empty()) memory.write(0x84, db.number, 0, db.bytes, Writer::Owner);
        for (const auto& p : start_values) memory.store(TagCoord::from_tag(p.tag), p.value);
    }
    const Personality personality;
    ConnectionResources resources;
    PlcMemory memory;
    PlcState state;
    PlcBlocks blocks;
    PlcClock clock;
    // What a cold restart restores.
    const std::vector<S7ServerPoint> start_values;
};

// Our job limits, granted as the lower of these and the client's wish; the PDU size is the family's.
inline constexpr std::uint16_t kServerMaxJobs = 0x0100;

// Answers one payload (the bytes after the 4-byte TPKT header). On Reply, out
// holds one whole TPKT frame; out is cleared first and its capacity reused.
Verdict answer_payload(Session& session, ByteSpan payload, Plc& plc, Bytes& out);

}  // namespace ostra::s7::sim
