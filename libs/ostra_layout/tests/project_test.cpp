// Several files into one project: types from other files, DB numbers from the
// symbol table or the caller, optimized DBs, names and the bytes a DB starts with.
#include <gtest/gtest.h>

#include "ostra/layout/block_image.hpp"
#include "ostra/layout/literal.hpp"
#include "ostra/layout/name_index.hpp"
#include "ostra/layout/project.hpp"

namespace ostra::layout {
namespace {

using ostra::s7::S7DataType;
using ostra::s7::S7Value;

// Three data blocks that take different paths: Line2 uses a type from another file and has no
// number, Fast is optimized, and DB 9 has a number but no name.
const ProjectFile kDb{"line.db", R"(DATA_BLOCK "Line2"
{ S7_Optimized_Access := 'FALSE' }
   STRUCT
      recipe : Array[1..2] of "Recipe";
      speed : Real := 1.5;   // Belt speed [m/s]
   END_STRUCT;
BEGIN
END_DATA_BLOCK

DATA_BLOCK "Fast"
{ S7_Optimized_Access := 'TRUE' }
   STRUCT
      x : Int;
   END_STRUCT;
BEGIN
END_DATA_BLOCK

DATA_BLOCK DB 9
  STRUCT
   on : BOOL := TRUE;
  END_STRUCT ;
BEGIN
END_DATA_BLOCK
)"};
// temp is the only member, so a Recipe takes 2 bytes and the array of two in Line2 takes 4.
const ProjectFile kTypes{"types.udt", R"(TYPE "Recipe"
   STRUCT
      temp : Int := 20;
   END_STRUCT;
END_TYPE
)"};
// The columns are name, address, type and comment. The first two rows give Line2 a number and DB 9
// a name; only the third is a tag.
const ProjectFile kSymbols{"symbols.sdf", "\"Line2\",\"DB 12\",\"DB 12\",\"\"\r\n\"Valve\",\"DB 9\",\"DB 9\",\"\"\r\n\"Start\",\"I 0.7\",\"BOOL\",\"Start button\"\r\n"};

TEST(Project, CombinesFilesNumbersAndSymbols) {
    // The data block comes before the type it uses, so finding a type must not depend on the order
    // of the files.
    const ProjectFile files[] = {kDb, kTypes, kSymbols};
    const auto p = build_project(files, {});
    ASSERT_TRUE(p) << p.error().display();
    // The user type is not counted; blocks holds the data blocks in source order.
    ASSERT_EQ(p->blocks.size(), 3u);
    const auto& line2 = p->blocks[0];
    EXPECT_EQ(line2.number, 12);  // from the symbol table
    EXPECT_EQ(line2.members[0].name, "\"Line2\".recipe[1].temp");
    EXPECT_EQ(line2.members[0].address, "DB12.DBW0");
    EXPECT_EQ(line2.members[2].name, "\"Line2\".speed");
    // The two recipes fill bytes 0 to 3, so speed starts at 4 and its 4 bytes bring the block to
    // 8.
    EXPECT_EQ(line2.members[2].address, "DB12.DBD4");
    // The unit is read from the square brackets in the member's comment.
    EXPECT_EQ(line2.members[2].unit, "m/s");
    EXPECT_EQ(line2.length, 8u);

    const auto& fast = p->blocks[1];
    EXPECT_TRUE(fast.optimized);
    EXPECT_EQ(fast.members[0].address, kOptimizedAddress);
    // The PLC itself decides where the members of an optimized block lie, so there is no tag to
    // read them by.
    EXPECT_FALSE(fast.members[0].tag);

    // A classic DB takes the symbol's name.
    EXPECT_EQ(p->blocks[2].name, "Valve");
    EXPECT_EQ(p->blocks[2].members[0].name, "\"Valve\".on");

    // The table's two DB rows went to the blocks, which leaves Start.
    ASSERT_EQ(p->tags.size(), 1u);
    EXPECT_EQ(p->tags[0].name, "\"Start\"");
    EXPECT_EQ(p->tags[0].address, "I0.7");
}

// Tables of real plants hold direct I/O entries (%IW256:P); the table still loads,
// and such an entry is listed without an address to read, never as the process image.
TEST(Project, APeripheralEntryIsListedWithoutAnAddressAndTheTableStillLoads) {
    // The first comment holds a comma inside quotes, which must not split the cell.
    const ProjectFile table{"io.sdf", "\"Raw_flow\",\"%IW256:P\",\"INT\",\"Flow, unscaled\"\r\n"
                                      "\"Start\",\"I 0.7\",\"BOOL\",\"\"\r\n"};
    const ProjectFile files[] = {table};
    const auto p = build_project(files, {});
    ASSERT_TRUE(p) << p.error().display();
    ASSERT_EQ(p->tags.size(), 2u);
    EXPECT_EQ(p->tags[0].name, "\"Raw_flow\"");
    EXPECT_FALSE(p->tags[0].tag);
    EXPECT_EQ(p->tags[0].address, kPeripheralAddress);
    // The type still comes through, spelled Int where the table has INT.
    EXPECT_EQ(p->tags[0].type, "Int");
    // Looks for one phrase only, so the rest of the advice can be reworded without breaking the
    // test.
    EXPECT_NE(p->tags[0].advice.find("use %IW256 for the process image"), std::string::npos) << p->tags[0].advice;
    EXPECT_EQ(p->tags[1].address, "I0.7");
}

TEST(Project, TheCallersNumbersWinAndABlockWithoutOneHasNoAddress) {
    const ProjectFile files[] = {kDb, kTypes};
    // Without the symbol table nothing gives Line2 a number or DB 9 a name.
    const auto bare = build_project(files, {});
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->blocks[0].number);
    EXPECT_EQ(bare->blocks[0].members[0].address, "no DB number");
    // A block without a name goes by its number, and then without quotes.
    EXPECT_EQ(bare->blocks[2].members[0].name, "DB9.on");

    DbNumbers numbers;
    // The name may be given with its quotes, as here, or bare, as another test does with Drive.
    ASSERT_TRUE(add_db_number(numbers, "\"Line2\"=3"));
    EXPECT_EQ(add_db_number(numbers, "Line2=0").error(), "DB number '0' is not 1 to 65535");
    EXPECT_EQ(add_db_number(numbers, "Line2").error(), "expected NAME=NUMBER, found 'Line2'");
    // The two rejected entries must have left the number 3 in place, since the address below is
    // built from it.
    const auto numbered = build_project(files, numbers);
    ASSERT_TRUE(numbered);
    EXPECT_EQ(numbered->blocks[0].members[0].address, "DB3.DBW0");
}

TEST(Project, NamesAreFoundQuotedOrNotAndUnknownOnesGetTheNearest) {
    const ProjectFile files[] = {kDb, kTypes, kSymbols};
    const auto p = build_project(files, {});
    ASSERT_TRUE(p);
    const NameIndex names(*p);
    // The same few entries under other spellings: with and without quotes, in other letter case,
    // and by DB number in place of the block's name.
    const struct { const char* name; const char* address; } found[] = {
        {"\"Line2\".recipe[2].temp", "DB12.DBW2"},
        {"Line2.recipe[2].temp", "DB12.DBW2"},
        {"line2.SPEED", "DB12.DBD4"},
        {"DB12.speed", "DB12.DBD4"},
        {"\"Start\"", "I0.7"},
        {"Start", "I0.7"},
    };
    for (const auto& f : found) {
        auto tag = names.find(f.name);
        ASSERT_TRUE(tag) << f.name << ": " << tag.error();
        // The expected tag is parsed from the address in the table; its type and name are copied
        // from the tag found, so the comparison turns on the address.
        auto want = *ostra::s7::S7Tag::parse(f.address, tag->data_type.name());
        want.name = tag->name;
        EXPECT_EQ(*tag, want) << f.name;
    }
    // sped is one letter short of speed, near enough for a suggestion.
    EXPECT_EQ(names.find("\"Line2\".sped").error(), "unknown name \"Line2\".sped; did you mean \"Line2\".speed?");
    // This name is far from the declared ones, so the message suggests nothing.
    EXPECT_EQ(names.find("\"Nowhere\".at.all.xyz.abc").error(), "unknown name \"Nowhere\".at.all.xyz.abc; no layout file declares it");
    // A member of an optimized block cannot be addressed, so the error has to name the setting to
    // change.
    EXPECT_NE(names.find("\"Fast\".x").error().find("switch off optimized block access"), std::string::npos);
}

// Exports start with a UTF-8 byte order mark and end their lines with CR LF.
TEST(Project, ReadsEachKindOfFileWithAByteOrderMark) {
    // The byte order mark is a literal of its own because a hex escape takes in all the hex digits
    // that follow: joined to DATA_BLOCK, \xBF would swallow the D and the A. In Drive the Bool
    // takes byte 0 and the Real the next even byte, hence DBD2.
    const struct {
        ProjectFile file;
        const char* name;
        const char* address;
    } cases[] = {
        {{"drive.db", "\xEF\xBB\xBF" "DATA_BLOCK \"Drive\"\r\n{ S7_Optimized_Access := 'FALSE' }\r\nVERSION : 0.1\r\n"
                      "   STRUCT\r\n      on : Bool;\r\n      speed : Real;\r\n   END_STRUCT;\r\nBEGIN\r\nEND_DATA_BLOCK\r\n"},
         "\"Drive\".speed", "DB4.DBD2"},
        {{"tags.xml", "\xEF\xBB\xBF" "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Document>\r\n<SW.Tags.PlcTagTable ID=\"0\">\r\n"
                      "<ObjectList><SW.Tags.PlcTag ID=\"1\"><AttributeList><DataTypeName>Int</DataTypeName>"
                      "<LogicalAddress>%MW10</LogicalAddress><Name>Level</Name></AttributeList></SW.Tags.PlcTag>"
                      "</ObjectList></SW.Tags.PlcTagTable>\r\n</Document>\r\n"},
         "\"Level\"", "MW10"},
        {{"symbols.sdf", "\xEF\xBB\xBF" "\"Level   \",\"MW     10\",\"INT       \",\"\"\r\n"}, "\"Level\"", "MW10"},
    };
    // Only Drive needs a number, but each file is built with it, so the two tables must also load
    // when given a number for a block they do not hold.
    DbNumbers numbers;
    ASSERT_TRUE(add_db_number(numbers, "Drive=4"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.name);
        // Each file makes a project by itself, so one kind cannot cover for another.
        const auto p = build_project(std::span(&c.file, 1), numbers);
        ASSERT_TRUE(p) << p.error().display();
        const NameIndex names(*p);
        auto tag = names.find(c.name);
        ASSERT_TRUE(tag) << tag.error();
        auto want = *ostra::s7::S7Tag::parse(c.address, tag->data_type.name());
        want.name = tag->name;
        EXPECT_EQ(*tag, want);
    }
}

// The classic symbol table is written in the Windows code page; its comments arrive as UTF-8.
TEST(Project, ReadsATableInTheWindowsCodePage) {
    // In Windows-1252 the bytes FC, E4 and B3 are u umlaut, a umlaut and superscript three. Byte
    // 96 is an en dash there but a control code in Latin-1, so this row tells the two apart. FC
    // cannot occur in valid UTF-8.
    const ProjectFile sdf[] = {{"symbols.sdf", "\"Level               \",\"MW     10\",\"INT       \",\"F\xFCllstand \x96 Beh\xE4lter [m\xB3]   \"\r\n"}};
    const auto p = build_project(sdf, {});
    ASSERT_TRUE(p) << p.error().display();
    ASSERT_EQ(p->tags.size(), 1u);
    EXPECT_EQ(p->tags[0].comment, "F\u00FCllstand \u2013 Beh\u00E4lter [m\u00B3]");
    EXPECT_EQ(p->tags[0].unit, "m\u00B3");
}

TEST(Project, FaultsNameTheirFile) {
    // Both files declare Recipe; the error belongs to the later file and points back to the
    // earlier one.
    const ProjectFile twice[] = {kTypes, {"more.udt", "TYPE \"Recipe\"\nSTRUCT\n a : Int;\nEND_STRUCT;\nEND_TYPE\n"}};
    EXPECT_EQ(build_project(twice, {}).error().display(), "more.udt: line 1: \"Recipe\" is declared twice; first in types.udt line 1");
    const ProjectFile missing[] = {kDb};
    EXPECT_EQ(build_project(missing, {}).error().display(), "line.db: line 4: unknown type \"Recipe\": no file declares it");
    // Start values are converted while the project is built, so one that does not fit its type
    // fails the build.
    const ProjectFile bad_start[] = {{"s.db", "DATA_BLOCK \"A\"\nSTRUCT\n x : Int := 70000;\nEND_STRUCT;\nBEGIN\nEND_DATA_BLOCK\n"}};
    EXPECT_EQ(build_project(bad_start, {}).error().display(), "s.db: line 3: x: '70000': 70000 is out of range for Int (-32768 to 32767)");
}

struct LiteralCase {
    std::string_view text;
    // The type decides how the text is read, so 16#2A gives a Byte here; for strings it also
    // carries the maximum length.
    Elementary type;
    S7Value value;
};

// Durations count in the unit of their type: T#1s_500ms is 1500 and S5T#2S is 2000 milliseconds,
// while LT#1us is 1000 nanoseconds. Underscores only group digits, so 1_000 is 1000. In strings a
// dollar sign starts an escape: $' is a quote and $N a line break. A two-digit year in DT falls
// between 1990 and 2089, so 90 means 1990 and 24 means 2024.
const LiteralCase kLiterals[] = {
    {"TRUE", {S7DataType::Bool}, S7Value::boolean(true)},
    {"Bool#false", {S7DataType::Bool}, S7Value::boolean(false)},
    {"16#2A", {S7DataType::Byte}, S7Value::byte(0x2A)},
    {"B#16#FF", {S7DataType::Byte}, S7Value::byte(0xFF)},
    {"W#16#1234", {S7DataType::Word}, S7Value::word(0x1234)},
    {"DW#16#DEADBEEF", {S7DataType::DWord}, S7Value::dword(0xDEADBEEF)},
    {"2#1010", {S7DataType::Word}, S7Value::word(10)},
    {"-3", {S7DataType::Int}, S7Value::of(S7DataType::Int, std::int64_t(-3))},
    {"INT#-3", {S7DataType::Int}, S7Value::of(S7DataType::Int, std::int64_t(-3))},
    {"L#100000", {S7DataType::DInt}, S7Value::of(S7DataType::DInt, std::int64_t(100000))},
    {"1_000", {S7DataType::DInt}, S7Value::of(S7DataType::DInt, std::int64_t(1000))},
    {"2.500000e+001", {S7DataType::Real}, S7Value::real(25.0f)},
    {"-1.5", {S7DataType::LReal}, S7Value::of(S7DataType::LReal, -1.5)},
    {"T#1s_500ms", {S7DataType::Time}, S7Value::of(S7DataType::Time, std::int64_t(1500))},
    {"TIME#-2m", {S7DataType::Time}, S7Value::of(S7DataType::Time, std::int64_t(-120000))},
    {"S5T#2S", {S7DataType::S5Time}, S7Value::of(S7DataType::S5Time, std::int64_t(2000))},
    {"LT#1us", {S7DataType::LTime}, S7Value::of(S7DataType::LTime, std::int64_t(1000))},
    {"D#2024-01-31", {S7DataType::Date}, S7Value::of(S7DataType::Date, std::string("2024-01-31"))},
    {"TOD#12:30:00", {S7DataType::TimeOfDay}, S7Value::of(S7DataType::TimeOfDay, std::string("12:30:00.000"))},
    {"DT#2024-01-31-12:00:00", {S7DataType::DateAndTime}, S7Value::of(S7DataType::DateAndTime, std::string("2024-01-31T12:00:00.000"))},
    {"LDT#1970-01-01-00:00:01", {S7DataType::LDateAndTime}, S7Value::of(S7DataType::LDateAndTime, std::string("1970-01-01T00:00:01.000000000"))},
    // The statement-list form leaves out leading zeros and writes DATE_AND_TIME's year in two digits.
    {"D#2024-1-31", {S7DataType::Date}, S7Value::of(S7DataType::Date, std::string("2024-01-31"))},
    {"D#1990-1-1", {S7DataType::Date}, S7Value::of(S7DataType::Date, std::string("1990-01-01"))},
    {"TOD#8:5:0.000", {S7DataType::TimeOfDay}, S7Value::of(S7DataType::TimeOfDay, std::string("08:05:00.000"))},
    {"DT#90-1-1-0:0:0.000", {S7DataType::DateAndTime}, S7Value::of(S7DataType::DateAndTime, std::string("1990-01-01T00:00:00.000"))},
    {"DT#24-3-15-13:45:7.250", {S7DataType::DateAndTime}, S7Value::of(S7DataType::DateAndTime, std::string("2024-03-15T13:45:07.250"))},
    {"'it$'s'", {S7DataType::String, 10}, S7Value::string("it's")},
    {"'a$Nb'", {S7DataType::String, 10}, S7Value::string("a\nb")},
    {"'x'", {S7DataType::Char}, S7Value::of(S7DataType::Char, std::string("x"))},
};

TEST(Literal, SourceFormsGiveTheirValues) {
    for (const auto& c : kLiterals) {
        auto v = literal_value(c.text, c.type);
        ASSERT_TRUE(v) << c.text << ": " << v.error();
        EXPECT_EQ(*v, c.value) << c.text;
    }
    // The text has 8 characters and the string holds 3; it is refused, not cut short.
    EXPECT_FALSE(literal_value("'too long'", {S7DataType::String, 3}));
    EXPECT_FALSE(literal_value("maybe", {S7DataType::Bool}));
    // 1FF is 511, and a Byte ends at 255.
    EXPECT_FALSE(literal_value("16#1FF", {S7DataType::Byte}));
}

TEST(BlockImage, StartValuesAtTheirOffsetsStringsWithTheirMaximumLength) {
    const std::vector<Placed> members = {
        {"a", 0, 0, {S7DataType::Bool}, "", "TRUE", "", 0},
        {"b", 0, 2, {S7DataType::Bool}, "", "TRUE", "", 0},
        {"n", 2, 0, {S7DataType::Int}, "", "-2", "", 0},
        {"s", 4, 0, {S7DataType::String, 3}, "", "'ab'", "", 0},
        {"t", 10, 0, {S7DataType::String, 2}, "", std::nullopt, "", 0},
    };
    // t starts at 10 and takes two length bytes and two characters, which makes 14.
    const auto image = block_image(members, 14);
    ASSERT_TRUE(image) << image.error().display();
    // The Bools at bits 0 and 2 share the first byte, 1 + 4 = 5, and a 0 fills the word. FF FE is
    // -2 with the high byte first. Then s has its maximum length 3, its current length 2, its two
    // characters and one unused place, with byte 9 as padding. t has no start value, yet its
    // maximum length 2 is still written, followed by a current length of 0.
    EXPECT_EQ(*image, (std::vector<std::uint8_t>{0x05, 0, 0xFF, 0xFE, 3, 2, 'a', 'b', 0, 0, 2, 0, 0, 0}));
}

}  // namespace
}  // namespace ostra::layout
