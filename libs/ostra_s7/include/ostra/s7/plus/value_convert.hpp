#pragma once
// Values between the protocol's forms and this program's: a member's value as
// the CPU sends it (PValue) and as Vantrel shows it (S7Value), and, for the
// simulator, the member's bytes in a block's standard layout.
//
// Captures show the elementary numbers in their own types, a String as USInt[max + 2]
// (max, length, characters) and a DATE_AND_TIME as USInt[8]. The forms of the
// other types are inferred: WString as UInt[max + 2], Char USInt, WChar UInt,
// Date UInt, Time DInt, TOD UDInt, S5Time Word, LTime Timespan, LTOD ULInt,
// LDT Timestamp and DTL as the packed system struct. Reads take any of the
// numeric forms, so a CPU that sends another width still reads right.
#include <cstdint>
#include <expected>
#include <string>

#include "ostra/s7/plus/codec.hpp"
#include "ostra/s7/plus/pvalue.hpp"
#include "ostra/s7/types.hpp"

namespace ostra::s7::plus {

// What a member holds: its type and, for strings, the most characters.
struct LeafType {
    S7DataType type = S7DataType::Byte;
    std::uint16_t string_length = 0;
};

// The form a write of this type sends.
PType wire_type(S7DataType type);

// The value to send for a write; a string too long for the member, or a
// character outside the CPU's character set, is refused with the reason.
std::expected<PValue, std::string> to_pvalue(const S7Value& value, const LeafType& leaf);
// The value read, in this program's type; a form that does not fit the member is refused.
std::expected<S7Value, std::string> from_pvalue(const PValue& value, const LeafType& leaf);

// The simulator keeps blocks in the standard layout: a member's bytes there (for
// Bool, the byte holding it and the bit) to the value sent, and back.
std::expected<PValue, std::string> pvalue_from_image(ByteSpan bytes, std::uint8_t bit, const LeafType& leaf);
// The bytes to store at the member's offset; for Bool one byte, 0 or 1.
std::expected<Bytes, std::string> image_from_pvalue(const PValue& value, const LeafType& leaf);

// The bytes a member takes in the standard layout.
std::size_t image_size(const LeafType& leaf);

}  // namespace ostra::s7::plus
