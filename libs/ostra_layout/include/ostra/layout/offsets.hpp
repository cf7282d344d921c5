#pragma once
// Offsets of a DB's members as the PLC lays them out for standard (non-optimized)
// access: BOOLs pack into bits, one-byte types take the next free byte, every
// other type starts at an even byte, and STRUCTs, user types and ARRAYs start at
// an even byte and fill whole words.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ostra/layout/declarations.hpp"
#include "ostra/layout/parse_error.hpp"

namespace ostra::layout {

// One elementary value of a block.
struct Placed {
    std::string path;                  // below the block: data.speed, recipe[3].temp, "my name".x
    std::uint32_t byte = 0;
    std::uint8_t bit = 0;
    Elementary type;
    std::string comment;
    std::optional<std::string> start;  // the declared start value, or the BEGIN section's
    std::string file;                  // where the start value is written
    std::size_t line = 0;
    bool operator==(const Placed&) const = default;
};

struct PlacedBlock {
    std::vector<Placed> members;
    std::uint32_t length = 0;  // bytes, even
};

// A user type or FB by the name a declaration uses ("MyUdt", "UDT 7", "FB 3"),
// with the file that declares it; nullptr when no file does.
struct NamedBlock {
    const BlockDecl* block = nullptr;
    std::string file;
};
using TypeLookup = std::function<NamedBlock(std::string_view name)>;

// The largest data block: offsets are 16-bit.
inline constexpr std::uint32_t kMaxBlockBytes = 65536;

// Lays out a DB (its STRUCT, its user type or its FB's interface) and applies
// the BEGIN section's values. Errors name the file and line of the declaration at fault.
std::expected<PlacedBlock, ParseError> place_block(const BlockDecl& block, const std::string& file, const TypeLookup& lookup);

// The elements of an array's start value: "[1, 2, 3(0)]" or "1, 2, 3(0)", repetitions expanded.
std::vector<std::string> start_elements(std::string_view text);

}  // namespace ostra::layout
