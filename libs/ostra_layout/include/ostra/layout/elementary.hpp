#pragma once
// The elementary types a declaration may name, with the room each takes in a DB
// of standard access.
#include <cstdint>
#include <optional>
#include <string_view>

#include "ostra/s7/types.hpp"

namespace ostra::layout {

// Where an elementary value may start in a DB of standard access.
enum class Alignment : std::uint8_t {
    Bit,   // the next free bit
    Byte,  // the next free byte
    Word,  // the next even byte
};

struct Elementary {
    ostra::s7::S7DataType type = ostra::s7::S7DataType::Bool;
    std::uint16_t length = 0;  // String and WString: the most characters it holds
    bool operator==(const Elementary&) const = default;
};

// Default length of STRING and WSTRING without [n].
inline constexpr std::uint16_t kDefaultStringLength = 254;

// Case-insensitive: "Bool", "TIME_OF_DAY", "S5TIME", "DTL" and the like; nullopt for others.
std::optional<ostra::s7::S7DataType> elementary_type(std::string_view word);
// Bytes the value takes: STRING[n] n + 2, WSTRING[n] 2n + 4, Bool 1 (of which one bit counts).
std::uint32_t elementary_bytes(const Elementary& e);
Alignment elementary_alignment(ostra::s7::S7DataType type);

}  // namespace ostra::layout
