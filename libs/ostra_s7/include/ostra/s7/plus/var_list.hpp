#pragma once
// The two lists a type-info object carries: its members' types (tag ab) and
// their names (tag ac), paired by position. Fixed fields are little-endian,
// except each member's flags word.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "ostra/s7/plus/codec.hpp"

namespace ostra::s7::plus {

// The offset block a member carries, from the top four bits of its flags.
enum class VarLayout : std::uint8_t {
    Std = 8,        // two u16: optimized and standard offset
    String = 9,     // a string's length fields and u32 offsets
    Array1Dim = 10, // and the lower bound and element count
    ArrayMDim = 11, // and six lower bounds and six counts
    Struct = 12,    // and the struct's type-info id
};

// The low twelve bits of the flags word. Names as the protocol analyses give them.
enum VarFlag : std::uint16_t {
    kHmiVisible = 0x0800,
    kHmiAccessible = 0x0200,
    kOptimizedBit = 0x0080,   // set on every member of a standard DB too: not "optimized"
    kSectionMask = 0x0070,    // the interface section; 4 for a DB's static members
    // Not seen set in captured bytes; this program's simulator sets it on members
    // not writable from HMI, and its client refuses writes to them.
    kReadOnly = 0x0100,
};

inline constexpr std::size_t kMaxDims = 6;

struct VarType {
    std::uint32_t lid = 0;
    std::uint32_t crc = 0;        // the symbol's CRC, sent with every read and write of it
    std::uint8_t soft_type = 0;   // the CPU's type number (Bool 1, Int 5, String 19, ...)
    std::uint16_t flags = 0;      // layout in the top four bits, VarFlag below
    std::uint8_t bit_info = 0;
    // Std: opt_offset and std_offset only. The others add string_length and
    // string_size (a string's most characters, and the second word seen as max + 2).
    std::uint16_t string_length = 0, string_size = 0;
    std::uint32_t opt_offset = 0, std_offset = 0;
    // Array1Dim and ArrayMDim: the whole array's lower bound and element count.
    std::int32_t lower = 0;
    std::uint32_t count = 0;
    // ArrayMDim: per dimension, the fastest-varying first; unused ones zero.
    std::array<std::int32_t, kMaxDims> dim_lower{};
    std::array<std::uint32_t, kMaxDims> dim_count{};
    // Struct: the type-info id of its members, then four words of unknown meaning.
    std::uint32_t struct_rid = 0;
    std::array<std::uint32_t, 4> struct_info{};

    VarLayout layout() const { return VarLayout(flags >> 12); }
    bool operator==(const VarType&) const = default;
};

struct VarTypeList {
    std::uint32_t info = 0x80000002;  // the first block's leading word; its meaning is not known
    std::vector<VarType> members;
    bool operator==(const VarTypeList&) const = default;
};

struct VarNameList {
    std::vector<std::string> names;
    bool operator==(const VarNameList&) const = default;
};

// The bytes after the tag: blocks of (u16 length, elements), then a zero length.
Result<void> write_var_types(Writer& w, const VarTypeList& list);
Result<VarTypeList> read_var_types(Reader& r);
Result<void> write_var_names(Writer& w, const VarNameList& list);
Result<VarNameList> read_var_names(Reader& r);

}  // namespace ostra::s7::plus
