#pragma once
// Reading frames captured between third-party peers in tests.
#include <cstdint>
#include <vector>

#include "hex.hpp"

namespace testing_support {

// The S7 PDU of a captured frame: what follows the TPKT header (4 bytes) and the COTP data header (3).
inline std::vector<std::uint8_t> pdu_of(const char* frame_hex) {
    auto f = from_hex(frame_hex);
    return std::vector<std::uint8_t>(f.begin() + 7, f.end());
}

// The PDU reference our builders must write to reproduce a capture: that peer
// writes its reference low byte first, so a capture's first reference byte is
// our high byte.
constexpr std::uint16_t ref(std::uint8_t first_byte) { return std::uint16_t(first_byte << 8); }

}  // namespace testing_support
