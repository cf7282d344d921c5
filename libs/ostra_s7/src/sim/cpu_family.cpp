/*
 * Fixed tables describe each CPU family, and the functions here look rows up by family or by name.
 * One table holds the wire behaviour and memory sizes, the other the names and identity texts. A
 * connection request is judged against a profile's fixed TSAP pairs first and its rack 0 slot mask
 * second. Both tables are constant after initialization, so lookups need no lock.
 */
#include "sim/cpu_family.hpp"

#include <array>

namespace ostra::s7::sim {

namespace {

constexpr std::uint8_t kSlot0 = 1u << 0, kSlot1 = 1u << 1, kSlot2 = 1u << 2;

// LOGO!: the two pairs its server connections use out of the box.
constexpr std::array kLogoPairs{TsapPair{0x0100, 0x0200}, TsapPair{0x1000, 0x2000}};
// S7-200 through a CP243-1: "MW" on both sides.
constexpr std::array kS7200Pairs{TsapPair{0x4D57, 0x4D57}};
// S7-200 SMART: remote 03.00 from any local TSAP (besides rack 0 slot 1).
constexpr std::array kSmartPairs{TsapPair{std::nullopt, 0x0300}};

// Sizes from a representative CPU of each family: 317-2, 416-3, 1214C, 1516-3, ST40, 226, LOGO! 8.
const std::array kProfiles{
    FamilyProfile{CpuFamily::S7300, 240, kSlot2, {}, {2048, 2048, 4096}, std::nullopt},
    FamilyProfile{CpuFamily::S7400, 480, kSlot2, {}, {16384, 16384, 16384}, std::nullopt},
    FamilyProfile{CpuFamily::S71200, 480, kSlot0 | kSlot1, {}, {1024, 1024, 8192}, std::nullopt},
    FamilyProfile{CpuFamily::S71500, 960, kSlot0 | kSlot1, {}, {32768, 32768, 16384}, std::nullopt},
    FamilyProfile{CpuFamily::S7200Smart, 240, kSlot1, kSmartPairs, {16, 16, 32}, S7ServerDataBlock{1, 16384}},
    FamilyProfile{CpuFamily::S7200, 240, 0, kS7200Pairs, {16, 16, 32}, S7ServerDataBlock{1, 10240}},
    FamilyProfile{CpuFamily::Logo, 240, 0, kLogoPairs, {8, 8, 8}, S7ServerDataBlock{1, 850}},
};

struct FamilyText {
    CpuFamily family;
    std::string_view name;
    std::string_view module;  // module name and module type name
    std::string_view order_number;
    std::string_view firmware;
};
// The S71500 row must stay at index 3, because text_of falls back to that position. The names here
// are also the exact spellings parse_cpu_family accepts.
constexpr std::array kTexts{
    FamilyText{CpuFamily::S7300, "s7-300", "CPU 317-2 PN/DP", "6ES7 317-2EK14-0AB0", "V3.2.8"},
    FamilyText{CpuFamily::S7400, "s7-400", "CPU 416-3 PN/DP", "6ES7 416-3FS07-0AB0", "V7.0.1"},
    FamilyText{CpuFamily::S71200, "s7-1200", "CPU 1214C DC/DC/DC", "6ES7 214-1AG40-0XB0", "V4.4.0"},
    FamilyText{CpuFamily::S71500, "s7-1500", "", "", ""},  // the default identity
    FamilyText{CpuFamily::S7200Smart, "s7-200-smart", "CPU ST40", "6ES7 288-1ST40-0AA0", "V2.5.0"},
    FamilyText{CpuFamily::S7200, "s7-200", "CPU 226", "6ES7 216-2AD23-0XB0", "V2.2.0"},
    FamilyText{CpuFamily::Logo, "logo", "LOGO! 8", "6ED1 052-1MD08-0BA0", "V1.8.2"},
};

const FamilyText& text_of(CpuFamily f) {
    for (const auto& t : kTexts)
        if (t.family == f) return t;
    return kTexts[3];
}

}  // namespace

// Returns a reference into the static table, so callers may keep it. A value without a row gets
// index 3, the S71500 profile, so that row must not move.
const FamilyProfile& family_profile(CpuFamily family) {
    for (const auto& p : kProfiles)
        if (p.family == family) return p;
    return kProfiles[3];
}

// Fixed pairs win over the rack/slot reading: S7200Smart takes remote 0x0300 through its pair from
// any local TSAP, although slot 0 is not in its mask.
std::optional<ConnectionType> accept_tsaps(const FamilyProfile& profile, std::uint16_t local, std::uint16_t remote) {
    for (const auto& pair : profile.pairs)
        if (pair.remote == remote && (!pair.local || *pair.local == local)) return ConnectionType::Other;
    // Rack/slot style: connection type in the high byte, rack * 32 + slot in the low one.
    const std::uint8_t type = std::uint8_t(remote >> 8), rack = std::uint8_t((remote & 0xFF) >> 5),
                       slot = std::uint8_t(remote & 0x1F);
    // Remote 0x0102 gives type 1, rack 0, slot 2, which S7300 accepts as Pg; 0x0122 is rack 1 and
    // gets nothing. A slot mask of 0 refuses whatever matched no pair. The type check also keeps
    // the cast below within the enumerators.
    if (type < 0x01 || type > 0x03 || rack != 0 || slot > 7 || !(profile.slots & (1u << slot))) return std::nullopt;
    return ConnectionType(type);
}

}  // namespace ostra::s7::sim

namespace ostra::s7 {

std::string_view cpu_family_name(CpuFamily family) { return sim::text_of(family).name; }

// The match is exact and case-sensitive; an unknown name gives an empty result, not the S71500
// fallback.
std::optional<CpuFamily> parse_cpu_family(std::string_view name) {
    for (const auto& t : sim::kTexts)
        if (t.name == name) return t.family;
    return std::nullopt;
}

std::vector<std::string> cpu_family_names() {
    std::vector<std::string> out;
    for (const auto& t : sim::kTexts) out.emplace_back(t.name);
    return out;
}

S7ServerIdentity family_identity(CpuFamily family) {
    S7ServerIdentity id;
    const auto& t = sim::text_of(family);
    // An empty module marks the family that keeps the default identity; going on would overwrite
    // its fields with empty texts.
    if (t.module.empty()) return id;
    id.module_name = t.module;
    id.module_type = t.module;
    id.order_number = t.order_number;
    id.firmware_version = t.firmware;
    return id;
}

}  // namespace ostra::s7
