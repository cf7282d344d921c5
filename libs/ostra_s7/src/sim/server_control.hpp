#pragma once
// The simulated CPU's clock (user data, group 7) and its operating-mode and
// memory commands (stop 0x29; restarts, compress and copy RAM to ROM 0x28).
#include <atomic>
#include <cstdint>

#include "wire/bytes.hpp"
#include "ostra/s7/types.hpp"
#include "wire/user_data.hpp"

namespace ostra::s7::sim {

struct Plc;
struct Session;
using wire::Bytes;

// A clock kept as an offset from the host's wall-clock time.
class PlcClock {
public:
    // The host's local wall-clock time, in milliseconds since 1970 as if it were UTC.
    static std::int64_t host_wall_ms();
    PlcDateTime now() const;
    void set(const PlcDateTime& t);

private:
    std::atomic<std::int64_t> offset_ms_{0};
};

void answer_clock_user_data(Session& session, const wire::UserData& request, Plc& plc, Bytes& out);
void answer_cpu_control(std::uint16_t pdu_ref, std::uint8_t function, CpuCommand command, Plc& plc, Bytes& out);

}  // namespace ostra::s7::sim
