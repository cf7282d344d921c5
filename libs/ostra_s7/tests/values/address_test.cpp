/*
 * Pins down which address texts S7Tag accepts, what tag each one yields and the exact wording of
 * each refusal. parse_address takes the type from the address alone; parse also takes an optional
 * type name and checks it against the area and width of the address. The cases sit in tables that
 * a loop runs through, each under a SCOPED_TRACE with its text, so a failure names its row. Since
 * messages are compared as whole strings, rewording one means changing its rows here.
 */
#include <gtest/gtest.h>

#include "ostra/s7/types.hpp"

using namespace ostra::s7;

namespace {

// The tag expected for one address. db is 0 outside data blocks, and offset holds the number
// itself for timers and counters.
struct Good {
    const char* text;
    S7Area area;
    std::uint16_t db, offset;
    S7DataType type;
    std::uint8_t bit;
};

// Lower case, outer blanks and a plus sign are accepted. Without a bit number, DBX4 still means a
// Bool, at bit 0, while M10 and V10 mean a whole byte. IW32766 is the last input word, covering
// bytes 32766 and 32767; data blocks go on to byte 65535.
const Good kGood[] = {
    {"db1.dbd0", S7Area::DataBlock, 1, 0, S7DataType::DWord, 0},
    {"DB1.DBX8.0", S7Area::DataBlock, 1, 8, S7DataType::Bool, 0},
    {"DB1.DBX4", S7Area::DataBlock, 1, 4, S7DataType::Bool, 0},
    {"DB1.DBX0.7", S7Area::DataBlock, 1, 0, S7DataType::Bool, 7},
    {"DB+1.DBW+2", S7Area::DataBlock, 1, 2, S7DataType::Word, 0},
    {"DB65535.DBB65535", S7Area::DataBlock, 65535, 65535, S7DataType::Byte, 0},
    {"MW50", S7Area::Marker, 0, 50, S7DataType::Word, 0},
    {"M10", S7Area::Marker, 0, 10, S7DataType::Byte, 0},
    {"MB10", S7Area::Marker, 0, 10, S7DataType::Byte, 0},
    {"I0.7", S7Area::Input, 0, 0, S7DataType::Bool, 7},
    {"QD4", S7Area::Output, 0, 4, S7DataType::DWord, 0},
    {"  m0.1\t", S7Area::Marker, 0, 0, S7DataType::Bool, 1},
    {"IW32766", S7Area::Input, 0, 32766, S7DataType::Word, 0},
    {"Q32767.7", S7Area::Output, 0, 32767, S7DataType::Bool, 7},
    {"t5", S7Area::Timer, 0, 5, S7DataType::Timer, 0},
    {"C65535", S7Area::Counter, 0, 65535, S7DataType::Counter, 0},
    // V memory (S7-200, LOGO!) is DB1
    {"VB10", S7Area::DataBlock, 1, 10, S7DataType::Byte, 0},
    {"vw10", S7Area::DataBlock, 1, 10, S7DataType::Word, 0},
    {"VD10", S7Area::DataBlock, 1, 10, S7DataType::DWord, 0},
    {"V10.3", S7Area::DataBlock, 1, 10, S7DataType::Bool, 3},
    {"V10", S7Area::DataBlock, 1, 10, S7DataType::Byte, 0},
};

TEST(ParseAddress, AcceptsTheUsualNotation) {
    for (const auto& g : kGood) {
        SCOPED_TRACE(g.text);
        auto tag = S7Tag::parse_address(g.text);
        ASSERT_TRUE(tag) << tag.error();
        EXPECT_EQ(tag->area, g.area);
        EXPECT_EQ(tag->db_number, g.db);
        EXPECT_EQ(tag->byte_offset, g.offset);
        EXPECT_EQ(tag->data_type, g.type);
        EXPECT_EQ(tag->bit, g.bit);
        // An address alone describes one unnamed element.
        EXPECT_EQ(tag->count, 1);
        EXPECT_FALSE(tag->name);
    }
}

TEST(ParseAddress, TimersAndCountersAreAddressedByNumber) {
    // The number is used as it stands: T5 gives 5, not 5 * 8 = 40 as a byte offset would.
    EXPECT_EQ(S7Tag::parse_address("T5")->bit_address(), 5u);
    EXPECT_EQ(S7Tag::parse_address("C300")->bit_address(), 300u);
}

// The one rule for an address with a type name, whoever asks.
TEST(ParseTypedAddress, TheTypeReplacesTheAddressTypeOrIsRefused) {
    struct Case {
        const char* address;
        // nullopt means no type name was given; an empty one has the same effect, and the address
        // keeps its own type.
        std::optional<std::string_view> type;
        std::optional<S7DataType> expected;  // nullopt: refused with `message`
        const char* message;
    };
    // Type names match in any case, and int16 yields Word, not Int. A type of 1, 2 or 4 bytes must
    // fit the address letter, and the refusal suggests the right address at the same offset: Real
    // on DB1.DBW0 points to DB1.DBD0. The longer LInt, LReal, String and DTL are accepted on B or
    // D addresses here. Bool needs an explicit bit address, and a bit address takes no byte-sized
    // type. For MW0x the address error is reported, quoting the text as typed and then in upper
    // case.
    const Case cases[] = {
        {"DB1.DBB20", "LInt", S7DataType::LInt, ""},
        {"DB1.DBW0", "INT", S7DataType::Int, ""},
        {"DB1.DBW0", "int16", S7DataType::Word, ""},
        {"DB1.DBW0", "", S7DataType::Word, ""},
        {"DB1.DBW0", std::nullopt, S7DataType::Word, ""},
        {"T3", "timer", S7DataType::Timer, ""},
        {"C3", "Counter", S7DataType::Counter, ""},
        {"DB1.DBW0", "double", std::nullopt, "Unknown data type: 'double'"},
        {"T3", "Int", std::nullopt, "A timer reads only as Timer, not as Int"},
        {"C3", "timer", std::nullopt, "A counter reads only as Counter, not as Timer"},
        {"MW0", "Counter", std::nullopt, "Counter is only for counter addresses (C<n>)"},
        {"MW0x", "Int", std::nullopt, "Invalid address 'MW0x': Invalid offset in 'MW0X'"},
        // The type's length against the address's width.
        {"DB1.DBD0", "Real", S7DataType::Real, ""},
        {"DB1.DBW0", "Date", S7DataType::Date, ""},
        {"DB1.DBB0", "Char", S7DataType::Char, ""},
        {"DB1.DBB30", "String", S7DataType::String, ""},
        {"DB1.DBB8", "LReal", S7DataType::LReal, ""},
        {"DB1.DBD8", "DTL", S7DataType::DTL, ""},
        {"DB1.DBW0", "Real", std::nullopt, "Real is 4 bytes: use DB1.DBD0, not 'DB1.DBW0'"},
        {"MB4", "Int", std::nullopt, "Int is 2 bytes: use MW4, not 'MB4'"},
        {"QD2", "Byte", std::nullopt, "Byte is 1 byte: use QB2, not 'QD2'"},
        {"DB1.DBX0.0", "Int", std::nullopt, "Int needs a byte address (B, W or D), not the bit address 'DB1.DBX0.0'"},
        {"DB1.DBX4.3", "Byte", std::nullopt, "Byte needs a byte address (B, W or D), not the bit address 'DB1.DBX4.3'"},
        {"MB0", "Bool", std::nullopt, "Bool needs a bit address such as M0.0, not 'MB0'"},
        {"DB2.DBW6", "Bool", std::nullopt, "Bool needs a bit address such as DB2.DBX6.0, not 'DB2.DBW6'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        auto tag = S7Tag::parse(c.address, c.type);
        // A row without an expected type must be refused, and only then does its message count.
        if (c.expected) {
            ASSERT_TRUE(tag) << tag.error();
            EXPECT_EQ(tag->data_type, *c.expected);
        } else {
            ASSERT_FALSE(tag);
            EXPECT_EQ(tag.error(), c.message);
        }
    }
}

// An address that must be refused, with the full error text.
struct Bad {
    const char* text;
    const char* message;
};

// Messages quote the address in upper case, so db1.x0 comes back as DB1.X0. Numbers too large for
// their field are invalid: bit 256 and offset 65536. Those that fit but name nothing get a message
// of their own: bit 9, DB0, or QB40000. IW32767 fails because its second byte would be 32768. Only
// bare area letters and DBX take a bit, so MB0.1 is an offset error, as is a second dot in M0.1.2.
// A minus sign is refused, though a plus is not.
const Bad kBad[] = {
    {"", "Unsupported tag address format: ''. Use DB<n>.DBx<m>, Ix, Qx, Mx, T<n> or C<n> format."},
    {"DB1", "Unsupported tag address format: 'DB1'. Use DB<n>.DBx<m>, Ix, Qx, Mx, T<n> or C<n> format."},
    {"db1.x0", "Unsupported tag address format: 'DB1.X0'. Use DB<n>.DBx<m>, Ix, Qx, Mx, T<n> or C<n> format."},
    {"DB1.DBZ0", "Unsupported tag address format: 'DB1.DBZ0'. Use DB<n>.DBx<m>, Ix, Qx, Mx, T<n> or C<n> format."},
    {"T", "Unsupported tag address format: 'T'. Use DB<n>.DBx<m>, Ix, Qx, Mx, T<n> or C<n> format."},
    {"T5.1", "Invalid offset in 'T5.1'"},
    {"CW2", "Invalid offset in 'CW2'"},
    {"C65536", "Invalid offset in 'C65536'"},
    {"E0.0", "Unsupported tag address format: 'E0.0'. Use DB<n>.DBx<m>, Ix, Qx, Mx, T<n> or C<n> format."},
    {"A0.0", "Unsupported tag address format: 'A0.0'. Use DB<n>.DBx<m>, Ix, Qx, Mx, T<n> or C<n> format."},
    {"PIW256", "Unsupported tag address format: 'PIW256'. Use DB<n>.DBx<m>, Ix, Qx, Mx, T<n> or C<n> format."},
    {"DBX.DBX0", "Invalid DB number in 'DBX.DBX0'"},
    {"DB70000.DBW0", "Invalid DB number in 'DB70000.DBW0'"},
    {"DB-1.DBW0", "Invalid DB number in 'DB-1.DBW0'"},
    {"DB1.DBW", "Invalid offset in 'DB1.DBW'"},
    {"DB1.DBWX", "Invalid offset in 'DB1.DBWX'"},
    {"M", "Invalid offset in 'M'"},
    {"MX0", "Invalid offset in 'MX0'"},
    {"MB0.1", "Invalid offset in 'MB0.1'"},
    {"M0.1.2", "Invalid offset in 'M0.1.2'"},
    {"M.1", "Invalid offset in 'M.1'"},
    {"MW65536", "Invalid offset in 'MW65536'"},
    {"DB1.DBX0.", "Invalid bit offset in 'DB1.DBX0.'"},
    {"DB1.DBX0.A", "Invalid bit offset in 'DB1.DBX0.A'"},
    {"M0.256", "Invalid bit offset in 'M0.256'"},
    {"DB1.DBX8.9", "Bit 9 in 'DB1.DBX8.9' does not exist: a byte has bits 0 to 7"},
    {"I0.8", "Bit 8 in 'I0.8' does not exist: a byte has bits 0 to 7"},
    {"DB1.DBX2.3.4", "Invalid offset in 'DB1.DBX2.3.4'"},
    {"DB1.DBW2.5", "Invalid offset in 'DB1.DBW2.5'"},
    {"DB0.DBW0", "DB numbers start at 1, not 0, in 'DB0.DBW0'"},
    {"IW32767", "'IW32767' is beyond the inputs of an S7 CPU (bytes 0 to 32767)"},
    {"QB40000", "'QB40000' is beyond the outputs of an S7 CPU (bytes 0 to 32767)"},
    {"I0.-1", "Invalid bit offset in 'I0.-1'"},
};

TEST(ParseAddress, RejectsWithTheFourMessages) {
    for (const auto& b : kBad) {
        SCOPED_TRACE(b.text);
        auto tag = S7Tag::parse_address(b.text);
        // Stops at the first address wrongly accepted, since there would be no error to read from
        // the tag.
        ASSERT_FALSE(tag);
        EXPECT_EQ(tag.error(), b.message);
    }
}

}  // namespace
