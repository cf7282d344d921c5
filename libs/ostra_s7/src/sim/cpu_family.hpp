#pragma once
// What each CPU family the simulator can play looks like from the wire: the
// TSAPs it accepts in a connection request, the PDU it grants, the sizes of its
// I, Q and M areas, the data block it always holds and its identity. Data only.
#include <cstdint>
#include <optional>
#include <span>

#include "ostra/s7/server.hpp"

namespace ostra::s7::sim {

// The resource a connection takes, by the high byte of the remote TSAP.
enum class ConnectionType : std::uint8_t {
    Pg = 0x01,     // programming device
    Op = 0x02,     // operator panel
    Other = 0x03,  // S7 basic and fixed TSAP pairs: counted only against the total
};

// A fixed pair of TSAPs: the client's own (local) and the CPU's (remote).
struct TsapPair {
    std::optional<std::uint16_t> local;  // empty: any
    std::uint16_t remote = 0;
};

struct AreaSizes {
    std::uint32_t inputs = 0, outputs = 0, markers = 0;  // bytes
};

struct FamilyProfile {
    CpuFamily family;
    std::uint16_t max_pdu;            // granted as the lower of this and the client's wish
    std::uint8_t slots;               // rack 0 slots accepted in a rack/slot TSAP, one bit per slot; 0: none
    std::span<const TsapPair> pairs;  // fixed TSAP pairs accepted besides
    AreaSizes areas;
    std::optional<S7ServerDataBlock> v_memory;  // the variable memory small CPUs show as DB1
};

const FamilyProfile& family_profile(CpuFamily family);

// The connection type a request with these TSAPs gets, or nothing when this family refuses them.
std::optional<ConnectionType> accept_tsaps(const FamilyProfile& profile, std::uint16_t local, std::uint16_t remote);

}  // namespace ostra::s7::sim
