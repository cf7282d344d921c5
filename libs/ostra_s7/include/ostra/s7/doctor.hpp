#pragma once
// The connection check: tries each step of connecting and reading on its own,
// times it, and ends with the setting that works and a verdict a person can act
// on. It only reads: it never writes to the PLC nor changes its mode.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "ostra/s7/client.hpp"

namespace ostra::s7 {

struct DoctorStep {
    std::string step;    // "TCP connect", "COTP rack 0, slot 2", "S7 set-up", "test read MB0", ...
    bool ok = false;
    std::string detail;  // what it found, or why it failed
    std::uint64_t ms = 0;
};

// The settings the PLC accepted.
struct ConnectWith {
    std::uint8_t rack = 0, slot = 0;
    Tsap local_tsap, remote_tsap;
    ConnectionType connection_type = ConnectionType::PG;
};

struct DoctorReport {
    std::vector<DoctorStep> steps;
    std::optional<ConnectWith> connect_with;
    std::string verdict;  // what was found, in a sentence
    std::string fix;      // the setting to change; empty when nothing needs changing
    bool can_read = false;  // connected and a test read came back
    bool secure_offered = false;  // the CPU accepted InitSSL on the secured connection's TSAPs
};

// What the doctor says of a CPU that offers the secured connection.
inline constexpr const char* kSecureOffered =
    "this CPU offers the secured connection: tags in optimized DBs can be read by name";

// Without a family or explicit TSAPs, rack 0 slots 0 to 3 are tried (the
// configured slot first), then the LOGO! and S7-200 TSAPs. Each step is
// bounded by config.timeout_ms; a step that times out ends the check.
asio::awaitable<DoctorReport> run_doctor(S7Config config);

}  // namespace ostra::s7
