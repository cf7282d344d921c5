#pragma once
// The protocol's values: a flags byte, a type byte, then the value in the type's
// form. Scalars, arrays, sparse and address arrays, structs (member by member, or
// packed), blobs and strings.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ostra/s7/plus/codec.hpp"

namespace ostra::s7::plus {

enum class PType : std::uint8_t {
    Null = 0x00,       // no value follows
    Bool = 0x01,       // one byte
    USInt = 0x02,      // one byte
    UInt = 0x03,       // two bytes
    UDInt = 0x04,      // unsigned VLQ
    ULInt = 0x05,      // unsigned 64-bit VLQ
    SInt = 0x06,       // one byte
    Int = 0x07,        // two bytes
    DInt = 0x08,       // signed VLQ
    LInt = 0x09,       // signed 64-bit VLQ
    Byte = 0x0A,       // one byte
    Word = 0x0B,       // two bytes
    DWord = 0x0C,      // four bytes
    LWord = 0x0D,      // eight bytes
    Real = 0x0E,       // IEEE single, four bytes
    LReal = 0x0F,      // IEEE double, eight bytes
    Timestamp = 0x10,  // eight bytes
    Timespan = 0x11,   // signed 64-bit VLQ, nanoseconds
    RID = 0x12,        // four bytes: an object's id
    AID = 0x13,        // unsigned VLQ: an attribute's id
    Blob = 0x14,       // root id, size, bytes
    WString = 0x15,    // VLQ length, then UTF-8
    Variant = 0x16,    // unsigned VLQ
    Struct = 0x17,     // u32 id, then (id, value) pairs ended by 0
};

// Bits of the flags byte.
enum PFlag : std::uint8_t {
    kArray = 0x10,         // VLQ count, then bare values
    kAddressArray = 0x20,  // the same form, of addresses
    kSparseArray = 0x40,   // (VLQ key, value) pairs until key 0
    kReplyMark = 0x80,     // set by some CPUs in replies; its meaning is not known
};

struct Blob {
    std::uint32_t root_id = 0;
    // With a root id above 1: eight bytes and a type byte before the size.
    std::array<std::uint8_t, 9> root_info{};
    Bytes bytes;
    bool operator==(const Blob&) const = default;
};

// A struct whose id marks a packed form carries raw bytes instead of members.
struct PackedStruct {
    std::uint64_t timestamp = 0;
    std::uint32_t flags = 0;
    Bytes bytes;
    bool operator==(const PackedStruct&) const = default;
};

// One element: the alternative follows the type (bool; unsigned and bit-pattern
// types as uint64; signed and time spans as int64; Real float; LReal double;
// WString UTF-8 text; Blob).
using Scalar = std::variant<bool, std::uint64_t, std::int64_t, float, double, std::string, Blob>;

struct PMember;

struct PValue {
    std::uint8_t flags = 0;
    PType type = PType::Null;
    std::vector<Scalar> values;         // one for a scalar, each element of an array
    std::vector<std::uint32_t> keys;    // a sparse array's keys, one per value
    std::uint32_t struct_id = 0;        // Struct
    std::vector<PMember> members;       // Struct
    std::optional<PackedStruct> packed; // Struct with a packed id

    static PValue scalar(PType type, Scalar v);
    static PValue array(PType type, std::vector<Scalar> v);
    static PValue structure(std::uint32_t id, std::vector<PMember> members);

    bool is_array() const { return flags & (kArray | kAddressArray | kSparseArray); }
    // The one value of a scalar; nullopt for arrays, structs and nulls.
    const Scalar* single() const { return !is_array() && values.size() == 1 ? &values[0] : nullptr; }
    // A struct's member by id; nullptr when absent.
    const PValue* member(std::uint32_t id) const;
    bool operator==(const PValue&) const;
};

struct PMember {
    std::uint32_t id = 0;
    PValue value;
    bool operator==(const PMember&) const = default;
};

// Packed structs: system types (0x02xxxxxx) and type-info ids (0x9xxxxxxx).
bool is_packed_struct_id(std::uint32_t id);

// The value as the type's bytes; Invalid when an element does not fit its type.
Result<void> write_pvalue(Writer& w, const PValue& v);
Result<PValue> read_pvalue(Reader& r);
// A scalar's element alone, as arrays carry them.
Result<void> write_scalar(Writer& w, PType type, const Scalar& s);
Result<Scalar> read_scalar(Reader& r, PType type);

}  // namespace ostra::s7::plus
