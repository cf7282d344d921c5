#pragma once
// The simulated CPU's own state beside its memory: identity, operating mode and
// the diagnostic buffer. Thread-safe; every call takes the state's lock briefly.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ostra/s7/server.hpp"

namespace ostra::s7::sim {

enum class CpuMode : std::uint8_t {
    Stop,     // program not running; the signal generator pauses
    Startup,  // between STOP and RUN during a restart
    Run,      // program running
};

// Event IDs the simulator records, by their standard numbers.
enum : std::uint16_t {
    kEvRestartWarm = 0x1381,  // request for a manual warm restart
    kEvRestartCold = 0x1385,  // request for a manual cold restart
    kEvPowerOn = 0x4300,      // power on, buffered
    kEvStopToStartup = 0x4301,  // mode change STOP to STARTUP
    kEvStartupToRun = 0x4302,   // mode change STARTUP to RUN
    kEvStopByPg = 0x4304,       // STOP by a programming device or a communication command
    kEvClockSet = 0xA001,       // the clock was set (a user-class event: the standard has none for it)
};

// An entry for one of the CPU's own events: priority 0xFF, as events outside any OB carry.
DiagEntry cpu_event(std::uint16_t event_id);

class PlcState {
public:
    static constexpr std::size_t kDiagCapacity = 100;

    explicit PlcState(S7ServerIdentity identity = {});

    S7ServerIdentity identity() const;
    CpuMode mode() const;
    // Sets the mode and records the transition in the diagnostic buffer (STOP:
    // 0x4304; RUN from STOP: 0x4301 then 0x4302). A change to the same mode records nothing.
    void set_mode(CpuMode mode);
    // Adds one entry, stamped now unless it carries a timestamp; the oldest goes when full.
    // An empty event text or additional information is filled in as a client would read it.
    void record(DiagEntry entry);
    // Newest first.
    std::vector<DiagEntry> diagnostics() const;
    // The CPU's own clock, which stamps the entries from here on; without one, the host's.
    void use_clock(std::function<PlcDateTime()> now);
    PlcDateTime now() const;

private:
    void push(DiagEntry e);

    mutable std::mutex mutex_;
    S7ServerIdentity identity_;
    CpuMode mode_ = CpuMode::Run;
    std::deque<DiagEntry> diag_;  // newest at the front
    std::function<PlcDateTime()> clock_;
};

}  // namespace ostra::s7::sim
