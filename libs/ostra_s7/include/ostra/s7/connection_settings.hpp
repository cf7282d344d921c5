#pragma once
// How a connection addresses the CPU: the connection type, the TSAPs of both
// ends, and the presets of each PLC family that fill them.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostra::s7 {

// Which of the CPU's connection resources a connection takes: the high byte of the remote TSAP.
enum class ConnectionType : std::uint8_t {
    PG = 1,     // programming device: the CPU's programming-device connection; an S7-300 has only one
    OP = 2,     // operator panel: one of the connections the CPU keeps for panels
    Basic = 3,  // S7 basic: a free connection resource, the least privileged
};

std::string_view connection_type_name(ConnectionType t);  // "pg", "op", "basic"
std::optional<ConnectionType> connection_type_from_name(std::string_view name);

// A TSAP as sent: usually two bytes, a name's ASCII bytes for PLCs that name theirs.
using Tsap = std::vector<std::uint8_t>;

struct TsapPair {
    Tsap local;
    Tsap remote;
    bool operator==(const TsapPair&) const = default;
};

// "10.01" or "0x1001" is two bytes; with allow_name any other text is its ASCII bytes.
std::expected<Tsap, std::string> parse_tsap(std::string_view text, bool allow_name);
// "10.01" for two bytes, the text in quotes for a name.
std::string tsap_text(const Tsap& tsap);

// The PLC families a connection may be set up for.
enum class Family : std::uint8_t {
    S7_300_400,    // S7-300 and S7-400: CPU in rack 0, slot 2
    S7_1200_1500,  // S7-1200 and S7-1500: CPU in rack 0, slot 1
    S7_200_Smart,  // S7-200 SMART: fixed TSAPs, V memory
    S7_200,        // S7-200 through a CP243-1: the TSAPs set in its wizard
    Logo,          // LOGO! 0BA7, 0BA8 and 8.x: two TSAP pairs in common use, both tried
    PcSimulator,   // a PLC simulator on a PC: rack 0, slot 1
};

struct FamilyPreset {
    Family family;
    std::string_view key;      // the name options and the page use
    std::string_view label;    // what a person reads
    std::string_view meaning;  // one line: what the preset sets
    std::uint8_t rack, slot;
    // Fixed TSAP pairs tried in order; none means rack and slot decide.
    std::span<const TsapPair> pairs;
};

std::span<const FamilyPreset> family_presets();
const FamilyPreset& family_preset(Family f);
std::optional<Family> family_from_name(std::string_view key);

// The remote TSAP of a CPU by rack and slot (0x0100 + rack × 32 + slot for PG).
Tsap rack_slot_tsap(ConnectionType type, std::uint8_t rack, std::uint8_t slot);

}  // namespace ostra::s7
