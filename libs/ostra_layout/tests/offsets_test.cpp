// Offsets of DB members for standard access, against the layout rules and DB
// listings the PLC documentation publishes: each expected address below is read
// off those rules by hand, not computed by the code under test.
#include <gtest/gtest.h>

#include "ostra/layout/offsets.hpp"
#include "ostra/layout/source_reader.hpp"

namespace ostra::layout {
namespace {

// One elementary member and the place it must get; bit is 0 for members wider than a bit.
struct Expected {
    std::string_view path;
    std::uint32_t byte;
    std::uint8_t bit;
};

struct LayoutCase {
    std::string_view name;
    std::string_view source;
    std::vector<Expected> members;  // every elementary member, in order
    // Size in bytes with the padding at the end: three bytes of an array give 4.
    std::uint32_t length;
};

// Places the first data block of a source, with the other blocks of the same source at hand for
// lookup. A failure is recorded through EXPECT or ADD_FAILURE, since the ASSERT macros need a
// function that returns void; the empty block returned then trips the member count in the calling
// test.
PlacedBlock place_first_db(std::string_view source) {
    auto blocks = read_source(source);
    EXPECT_TRUE(blocks) << blocks.error().display();
    if (!blocks) return {};
    // Gives a pointer into blocks, which must therefore stay alive and unchanged until place_block
    // returns. Data blocks are passed over, so a type name never resolves to one.
    const TypeLookup lookup = [&](std::string_view name) -> NamedBlock {
        for (const auto& b : *blocks)
            if (b.kind != BlockDecl::Kind::DataBlock && b.name == name) return {&b, "src"};
        return {};
    };
    for (const auto& b : *blocks)
        if (b.kind == BlockDecl::Kind::DataBlock) {
            auto placed = place_block(b, "src", lookup);
            EXPECT_TRUE(placed) << placed.error().display();
            return placed ? *placed : PlacedBlock{};
        }
    ADD_FAILURE() << "no DATA_BLOCK";
    return {};
}

// Worked numbers for the less obvious rows: in DB 1 the STRING[10] at 10 takes 12 bytes, so g
// lands on 22. In Times the plain String takes 256 bytes from 38, and WString[3] takes (3 + 2) * 2
// = 10 from 294, so c lands on 304. In DB 6 the in/out STRING is held as a 6-byte pointer at 10 to
// 15 and is not listed as a member, and VAR_TEMP takes no room, so state lands on 16.
const LayoutCase kLayouts[] = {
    {"bools pack, Int and Real at even bytes, Byte at the next byte, String[n] takes n+2",
     R"(DATA_BLOCK DB 1
  STRUCT
    a : BOOL;
    b : BOOL;
    c : INT;
    d : REAL;
    e : BYTE;
    f : STRING[10];
    g : BOOL;
    h : DINT;
  END_STRUCT ;
BEGIN
END_DATA_BLOCK
)",
     {{"a", 0, 0}, {"b", 0, 1}, {"c", 2, 0}, {"d", 4, 0}, {"e", 8, 0}, {"f", 10, 0}, {"g", 22, 0}, {"h", 24, 0}},
     28},
    {"a Byte after a Bool takes the next byte, a Word the next even one",
     R"(DATA_BLOCK DB 2
  STRUCT
    x : BOOL;
    y : BYTE;
    z : WORD;
    c : CHAR;
    w : BOOL;
  END_STRUCT ;
BEGIN
END_DATA_BLOCK
)",
     {{"x", 0, 0}, {"y", 1, 0}, {"z", 2, 0}, {"c", 4, 0}, {"w", 5, 0}},
     6},
    {"a STRUCT starts at an even byte and is padded to whole words",
     R"(DATA_BLOCK DB 3
  STRUCT
    flag : BOOL;
    s : STRUCT
      b : BYTE;
    END_STRUCT ;
    after : BYTE;
  END_STRUCT ;
BEGIN
END_DATA_BLOCK
)",
     {{"flag", 0, 0}, {"s.b", 2, 0}, {"after", 4, 0}},
     6},
    {"ARRAY OF BOOL packs bits and the array still ends on a word; odd byte arrays are padded",
     R"(DATA_BLOCK DB 4
  STRUCT
    bits : ARRAY [1 .. 10] OF BOOL;
    n : INT;
    raw : ARRAY [0 .. 2] OF BYTE;
    last : BYTE;
  END_STRUCT ;
BEGIN
END_DATA_BLOCK
)",
     {{"bits[1]", 0, 0}, {"bits[2]", 0, 1}, {"bits[3]", 0, 2}, {"bits[4]", 0, 3}, {"bits[5]", 0, 4},
      {"bits[6]", 0, 5}, {"bits[7]", 0, 6}, {"bits[8]", 0, 7}, {"bits[9]", 1, 0}, {"bits[10]", 1, 1},
      {"n", 2, 0}, {"raw[0]", 4, 0}, {"raw[1]", 5, 0}, {"raw[2]", 6, 0}, {"last", 8, 0}},
     10},
    {"arrays of structs: every element starts on a word and fills whole words; last index fastest",
     R"(TYPE "Step"
VERSION : 0.1
   STRUCT
      on : Bool;
      t : Int;
   END_STRUCT;
END_TYPE

DATA_BLOCK "Seq"
{ S7_Optimized_Access := 'FALSE' }
VERSION : 0.1
NON_RETAIN
   STRUCT
      steps : Array[1..2] of "Step";
      grid : Array[0..1, 1..2] of Int;
   END_STRUCT;
BEGIN
END_DATA_BLOCK
)",
     {{"steps[1].on", 0, 0}, {"steps[1].t", 2, 0}, {"steps[2].on", 4, 0}, {"steps[2].t", 6, 0},
      {"grid[0,1]", 8, 0}, {"grid[0,2]", 10, 0}, {"grid[1,1]", 12, 0}, {"grid[1,2]", 14, 0}},
     16},
    {"date and time types: DT 8 bytes, DTL 12, LTime 8, S5Time and Date 2, TOD 4, default STRING 256",
     R"(DATA_BLOCK "Times"
{ S7_Optimized_Access := 'FALSE' }
   STRUCT
      b : Bool;
      dt : Date_And_Time;
      dtl : DTL;
      lt : LTime;
      s5 : S5Time;
      d : Date;
      tod : Time_Of_Day;
      name : String;
      w : WString[3];
      c : Char;
      wc : WChar;
   END_STRUCT;
BEGIN
END_DATA_BLOCK
)",
     {{"b", 0, 0}, {"dt", 2, 0}, {"dtl", 10, 0}, {"lt", 22, 0}, {"s5", 30, 0}, {"d", 32, 0}, {"tod", 34, 0},
      {"name", 38, 0}, {"w", 294, 0}, {"c", 304, 0}, {"wc", 306, 0}},
     308},
    {"an instance DB: inputs, outputs, in/outs and statics in that order, each section on a word",
     R"(FUNCTION_BLOCK FB 3
TITLE =
VERSION : 0.1

VAR_INPUT
  start : BOOL ;
  setpoint : REAL ;
END_VAR
VAR_OUTPUT
  running : BOOL ;
END_VAR
VAR_IN_OUT
  count : INT ;
  text : STRING[20] ;
END_VAR
VAR
  state : BYTE ;
END_VAR
VAR_TEMP
  scratch : INT ;
END_VAR
BEGIN
NETWORK
TITLE =
      A     #start;
      =     #running;
END_FUNCTION_BLOCK

DATA_BLOCK DB 6 FB 3
TITLE =
VERSION : 0.1
BEGIN
   setpoint := 1.500000e+001;
END_DATA_BLOCK
)",
     {{"start", 0, 0}, {"setpoint", 2, 0}, {"running", 6, 0}, {"count", 8, 0}, {"state", 16, 0}},
     18},
    {"array bounds run from -32768",
     R"(DATA_BLOCK DB 8
  STRUCT
    low : ARRAY [-32768 .. -32766] OF BYTE;
  END_STRUCT ;
BEGIN
END_DATA_BLOCK
)",
     {{"low[-32768]", 0, 0}, {"low[-32767]", 1, 0}, {"low[-32766]", 2, 0}},
     4},
    {"an instance DB keeps that order when the FB's source writes its outputs first",
     R"(FUNCTION_BLOCK "Valve"
{ S7_Optimized_Access := 'FALSE' }
VERSION : 0.1
   VAR_OUTPUT 
      open : Bool;
      pos : Real;
   END_VAR
   VAR 
      state : Int;
   END_VAR
   VAR_INPUT 
      cmd : Bool;
      limit : Int := 50;
   END_VAR
BEGIN
	#open := #cmd;
END_FUNCTION_BLOCK

DATA_BLOCK "Valve_DB"
{ S7_Optimized_Access := 'FALSE' }
VERSION : 0.1
NON_RETAIN
"Valve"
BEGIN
END_DATA_BLOCK
)",
     {{"cmd", 0, 0}, {"limit", 2, 0}, {"open", 4, 0}, {"pos", 6, 0}, {"state", 10, 0}},
     12},
};

TEST(Offsets, StandardAccessLayoutsMatchThePublishedRules) {
    for (const auto& c : kLayouts) {
        // All sources share one loop, so the trace puts the case's name into its failure messages.
        SCOPED_TRACE(c.name);
        const auto placed = place_first_db(c.source);
        // Stops the test on a wrong count, as the loop below would otherwise index past the
        // shorter list.
        ASSERT_EQ(placed.members.size(), c.members.size());
        // Members are compared by index, so their order counts as much as their places.
        for (std::size_t i = 0; i < c.members.size(); ++i) {
            EXPECT_EQ(placed.members[i].path, c.members[i].path);
            EXPECT_EQ(placed.members[i].byte, c.members[i].byte) << c.members[i].path;
            EXPECT_EQ(placed.members[i].bit, c.members[i].bit) << c.members[i].path;
        }
        // Padding after the last member shows only in the length.
        EXPECT_EQ(placed.length, c.length);
    }
}

// A member that is an array gives one entry per element: speed is 0, recipe[1..3].temp are 1 to 3
// and levels[0..3] are 4 to 7, eight in all.
TEST(Offsets, BeginSectionValuesReplaceDeclaredStartValues) {
    const auto placed = place_first_db(R"(DATA_BLOCK "Line2"
   STRUCT
      speed : Real := 1.5;
      recipe : Array[1..3] of Struct
         temp : Int := 7;
      END_STRUCT;
      levels : Array[0..3] of Int := [1, 2(5), 9];
   END_STRUCT;
BEGIN
   recipe[3].temp := 20;
END_DATA_BLOCK
)");
    ASSERT_EQ(placed.members.size(), 8u);
    EXPECT_EQ(placed.members[0].start, "1.5");
    // An element the BEGIN section leaves alone keeps the declared value.
    EXPECT_EQ(placed.members[1].start, "7");
    EXPECT_EQ(placed.members[3].path, "recipe[3].temp");
    EXPECT_EQ(placed.members[3].start, "20");
    EXPECT_EQ(placed.members[3].line, 10u);
    // In [1, 2(5), 9] the form 2(5) means 5 twice, which gives 1, 5, 5, 9 for the four elements.
    EXPECT_EQ(placed.members[4].start, "1");
    EXPECT_EQ(placed.members[5].start, "5");
    EXPECT_EQ(placed.members[6].start, "5");
    EXPECT_EQ(placed.members[7].start, "9");
}

// A source that reads without error but cannot be placed, and the full text of the error it must
// give.
struct PlaceFault {
    std::string_view name;
    std::string_view source;
    std::string_view error;
};

const PlaceFault kPlaceFaults[] = {
    {"a type nobody declares", "DATA_BLOCK \"A\"\nSTRUCT\n x : \"Missing\";\nEND_STRUCT;\nBEGIN\nEND_DATA_BLOCK\n",
     "src: line 3: unknown type \"Missing\": no file declares it"},
    {"a type that contains itself", "TYPE \"T\"\nSTRUCT\n x : \"T\";\nEND_STRUCT;\nEND_TYPE\nDATA_BLOCK \"A\" \"T\"\nBEGIN\nEND_DATA_BLOCK\n",
     "src: line 3: types nested too deeply (a user type that contains itself?)"},
    {"a DB larger than 64 KB", "DATA_BLOCK \"A\"\nSTRUCT\n x : Array[0..20000] of Real;\nEND_STRUCT;\nBEGIN\nEND_DATA_BLOCK\n",
     "src: line 3: the block grows past 65536 bytes"},
    {"an actual value of no member", "DATA_BLOCK \"A\"\nSTRUCT\n x : Int;\nEND_STRUCT;\nBEGIN\n y := 1;\nEND_DATA_BLOCK\n",
     "src: line 6: no member y in \"A\""},
};

TEST(Offsets, FaultsNameTheLine) {
    for (const auto& c : kPlaceFaults) {
        SCOPED_TRACE(c.name);
        auto blocks = read_source(c.source);
        // Reading has to succeed, so that the fault can only come from place_block.
        ASSERT_TRUE(blocks) << blocks.error().display();
        const TypeLookup lookup = [&](std::string_view name) -> NamedBlock {
            for (const auto& b : *blocks)
                if (b.kind != BlockDecl::Kind::DataBlock && b.name == name) return {&b, "src"};
            // An empty NamedBlock means not found, which place_block reports as an unknown type.
            return {};
        };
        // The data block stands last in each source, after any type it uses.
        auto placed = place_block(blocks->back(), "src", lookup);
        // error() may be called only when there is no value, so this check comes before the
        // comparison.
        ASSERT_FALSE(placed);
        EXPECT_EQ(placed.error().display(), c.error);
    }
}

}  // namespace
}  // namespace ostra::layout
