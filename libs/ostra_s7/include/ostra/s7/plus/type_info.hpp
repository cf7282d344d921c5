#pragma once
// A block's type info, as the type-info container's objects carry it, decoded
// into a tree of members: name, type, array bounds, struct and user-type members,
// LID, symbol CRC and the HMI flags.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ostra/s7/plus/codec.hpp"
#include "ostra/s7/plus/object.hpp"
#include "ostra/s7/types.hpp"

namespace ostra::s7::plus {

// The CPU's type numbers, as a member's type list gives them.
enum class SoftType : std::uint8_t {
    Bool = 1, Byte = 2, Char = 3, Word = 4, Int = 5, DWord = 6, DInt = 7, Real = 8,
    Date = 9, TimeOfDay = 10, Time = 11, S5Time = 12, DateAndTime = 14, Struct = 17, String = 19,
    BBool = 40, LReal = 48, ULInt = 49, LInt = 50, LWord = 51, USInt = 52, UInt = 53, UDInt = 54,
    SInt = 55, WChar = 61, WString = 62, LTime = 64, LTimeOfDay = 65, LDateAndTime = 66, DTL = 67,
};

// This program's type for an elementary soft type; nullopt for structs and unknown numbers.
std::optional<S7DataType> data_type_of(std::uint8_t soft_type);
std::optional<SoftType> soft_type_of(S7DataType type);

struct ArrayDim {
    std::int32_t lower = 0;
    std::uint32_t count = 0;
    bool operator==(const ArrayDim&) const = default;
};

struct SymbolNode {
    std::string name;
    std::uint8_t soft_type = 0;
    std::optional<S7DataType> type;   // elementary members; nullopt for structs and unknown types
    std::uint32_t lid = 0;
    std::uint32_t crc = 0;
    std::uint16_t flags = 0;          // VarFlag bits
    std::vector<ArrayDim> dims;       // as declared: slowest-varying first; empty for no array
    std::uint16_t string_length = 0;  // String and WString: the most characters
    std::uint32_t offset = 0;         // in the standard layout, of the first element
    std::uint8_t bit = 0;             // and its bit, for Bool (from the bit info's low bits; only bit 0 was seen)
    std::uint32_t struct_rid = 0;     // structs and user types: their type info's id
    std::vector<SymbolNode> members;  // a struct's (for an array of structs, each element's)

    bool is_struct() const { return !type && (!members.empty() || struct_rid != 0); }
    bool hmi_accessible() const;
    bool hmi_visible() const;
    bool read_only() const;
    bool operator==(const SymbolNode&) const = default;
};

// One block's members, with the room its type info says it takes.
struct TypeTree {
    std::uint32_t rid = 0;
    std::uint32_t size = 0;  // TComSize: bytes in the standard layout
    std::vector<SymbolNode> members;
};

// The type info with id root from the objects of an explore reply (the container
// and its type objects, at any depth). Structs found in the same reply are
// expanded; system types (DTL) stay elementary.
Result<TypeTree> decode_type_info(const std::vector<Object>& objects, std::uint32_t root);

// A member's index in its LID sequence: 0-based, the last index fastest, a
// multi-dimensional Bool array's rows padded to whole bytes. nullopt out of bounds.
std::optional<std::uint32_t> element_index(const SymbolNode& array, const std::vector<std::int32_t>& index);

}  // namespace ostra::s7::plus
