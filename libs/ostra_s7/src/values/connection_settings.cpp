/*
 * Turns connection settings between their text and wire forms: connection type names, TSAPs and
 * the presets of each PLC family. Constant tables drive the lookups in both directions, so a new
 * name or family is mostly a new row. A TSAP comes either from text through parse_tsap or from
 * rack and slot through rack_slot_tsap. Lookups by name report an unknown name to the caller,
 * while lookups by enum value fall back to a default row or name.
 */
#include "ostra/s7/connection_settings.hpp"

#include <array>
#include <charconv>

namespace ostra::s7 {

namespace {
struct TypeName {
    ConnectionType type;
    std::string_view name;
};
// The names must be lower case, since connection_type_from_name lowers its input before comparing.
constexpr TypeName kTypeNames[] = {
    {ConnectionType::PG, "pg"},
    {ConnectionType::OP, "op"},
    {ConnectionType::Basic, "basic"},
};

const TsapPair kSmartPairs[] = {{{0x10, 0x00}, {0x03, 0x00}}};
const TsapPair kCp243Pairs[] = {{{0x10, 0x00}, {0x10, 0x01}}};
const TsapPair kLogoPairs[] = {
    {{0x01, 0x00}, {0x02, 0x00}},
    {{0x10, 0x00}, {0x20, 0x00}},
};

// The first row doubles as the fallback of family_preset, so its place matters. Keys are lower
// case for family_from_name.
const FamilyPreset kFamilies[] = {
    {Family::S7_300_400, "s7-300", "S7-300/400", "rack 0, slot 2 (the CPU's usual place)", 0, 2, {}},
    {Family::S7_1200_1500, "s7-1200", "S7-1200/1500", "rack 0, slot 1; needs PUT/GET and non-optimized DBs", 0, 1, {}},
    {Family::S7_200_Smart, "s7-200-smart", "S7-200 SMART", "local TSAP 10.00, remote 03.00; V memory is DB1", 0, 1,
     kSmartPairs},
    {Family::S7_200, "s7-200", "S7-200 (CP243-1)", "local TSAP 10.00, remote 10.01 as set in the CP's wizard", 0, 1,
     kCp243Pairs},
    {Family::Logo, "logo", "LOGO! 0BA7/0BA8/8.x", "tries local 01.00 to remote 02.00, then 10.00 to 20.00", 0, 1,
     kLogoPairs},
    {Family::PcSimulator, "simulator", "PLC simulator on a PC", "rack 0, slot 1", 0, 1, {}},
};

// Takes one or two hex digits, so "1" and "01" both give 0x01.
std::optional<std::uint8_t> hex_byte(std::string_view s) {
    if (s.empty() || s.size() > 2) return std::nullopt;
    unsigned v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
    // from_chars stops at the first bad character without an error, so "1g" is caught only by
    // checking that the whole text was used.
    if (ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
    return std::uint8_t(v);
}
}  // namespace

std::string_view connection_type_name(ConnectionType t) {
    for (const auto& n : kTypeNames)
        if (n.type == t) return n.name;
    return "pg";
}

std::optional<ConnectionType> connection_type_from_name(std::string_view name) {
    std::string lower(name);
    for (auto& c : lower) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    // Aliases are folded into the table's own name before the search.
    if (lower == "s7-basic" || lower == "s7 basic" || lower == "s7") lower = "basic";
    for (const auto& n : kTypeNames)
        if (n.name == lower) return n.type;
    return std::nullopt;
}

// Tries the hex forms first: "10.01" and "0x1001" both give the bytes 0x10, 0x01. With allow_name,
// a text that fits neither form is then taken as a name, byte for byte.
std::expected<Tsap, std::string> parse_tsap(std::string_view text, bool allow_name) {
    if (text.starts_with("0x") || text.starts_with("0X")) {
        const auto digits = text.substr(2);
        if (digits.size() == 4)
            if (auto hi = hex_byte(digits.substr(0, 2)), lo = hex_byte(digits.substr(2)); hi && lo) return Tsap{*hi, *lo};
    } else if (const auto dot = text.find('.'); dot != std::string_view::npos) {
        if (auto hi = hex_byte(text.substr(0, dot)), lo = hex_byte(text.substr(dot + 1)); hi && lo) return Tsap{*hi, *lo};
    }
    const auto bad = "invalid TSAP '" + std::string(text) + "': expected two hex bytes as 10.01 or 0x1001";
    if (!allow_name) return std::unexpected(bad);
    // Named TSAPs are short printable ASCII; the COTP parameter's length is one byte.
    if (text.empty() || text.size() > 32) return std::unexpected(bad + ", or a name of 1 to 32 characters");
    for (unsigned char c : text)
        if (c < 0x20 || c > 0x7e) return std::unexpected(bad + ", or a name in printable ASCII");
    return Tsap(text.begin(), text.end());
}

std::string tsap_text(const Tsap& tsap) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // Length alone decides the form, so a two-character name such as "AB" prints as 41.42.
    if (tsap.size() == 2) {
        std::string s;
        for (auto b : tsap) {
            if (!s.empty()) s += '.';
            s += kDigits[b >> 4];
            s += kDigits[b & 15];
        }
        return s;
    }
    return "\"" + std::string(tsap.begin(), tsap.end()) + "\"";
}

std::span<const FamilyPreset> family_presets() { return kFamilies; }

const FamilyPreset& family_preset(Family f) {
    for (const auto& p : kFamilies)
        if (p.family == f) return p;
    return kFamilies[0];
}

std::optional<Family> family_from_name(std::string_view key) {
    std::string lower(key);
    for (auto& c : lower) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    for (const auto& p : kFamilies)
        if (p.key == lower) return p.family;
    // The other members of a preset's pair name it too.
    if (lower == "s7-400") return Family::S7_300_400;
    if (lower == "s7-1500") return Family::S7_1200_1500;
    return std::nullopt;
}

// The type forms the high byte and rack * 32 + slot the low one: rack 1, slot 2 give 0x22. A sum
// above 255, as from rack 8, adds to the high byte.
Tsap rack_slot_tsap(ConnectionType type, std::uint8_t rack, std::uint8_t slot) {
    // Formed in 16 bits as CPUs expect: a slot above 31 carries into the high byte.
    const auto v = static_cast<std::uint16_t>(unsigned(type) * 0x100 + rack * 32 + slot);
    return {std::uint8_t(v >> 8), std::uint8_t(v)};
}

}  // namespace ostra::s7
