// Reading DB, type and FB sources: what each form declares, and line-numbered
// errors for what no engineering tool writes.
#include <gtest/gtest.h>

#include "ostra/layout/source_reader.hpp"

namespace ostra::layout {
namespace {

using ostra::s7::S7DataType;

// Feeds source texts, held as literals, to read_source and checks the declarations or the error
// that come back. Three tests cover accepted input: the quoted-name form, the statement-list form
// with numbered blocks, and a function block whose code is passed over. The last one runs a table
// of broken sources and compares the whole error text, line number included. Line numbers count
// from the first character of the literal, so adding or removing a line inside one shifts the
// expected values.
TEST(SourceReader, ReadsTheScl_StyleFormWithAttributesCommentsAndStartValues) {
    const auto blocks = read_source(R"(TYPE "Drive"
VERSION : 0.1
   STRUCT
      speed { ExternalAccessible := 'False'} : Real := 1.5;   // Speed [rpm]
      "on state" : Bool;
   END_STRUCT;

END_TYPE

DATA_BLOCK "Motor"
{ S7_Optimized_Access := 'FALSE' }
VERSION : 0.1
NON_RETAIN
   STRUCT 
      data : "Drive";
      (* a block comment
         over two lines *)
      name : String[12] := 'M1 $'main$'';
   END_STRUCT;


BEGIN
   data.speed := 2.5;
END_DATA_BLOCK

DATA_BLOCK "Fast"
{ S7_Optimized_Access := 'TRUE' }
"Drive"
BEGIN
END_DATA_BLOCK
)");
    ASSERT_TRUE(blocks) << blocks.error().display();
    ASSERT_EQ(blocks->size(), 3u);
    const auto& udt = (*blocks)[0];
    EXPECT_EQ(udt.kind, BlockDecl::Kind::UserType);
    EXPECT_EQ(udt.name, "Drive");
    ASSERT_EQ(udt.body.members.size(), 2u);
    EXPECT_EQ(udt.body.members[0].name, "speed");
    EXPECT_EQ(udt.body.members[0].comment, "Speed [rpm]");
    EXPECT_EQ(udt.body.members[0].start, "1.5");
    // Compared with false rather than given to EXPECT_FALSE: on a std::optional that macro tests
    // for presence, so an attribute read as false would fail it.
    EXPECT_EQ(udt.body.members[0].external_accessible, false);
    EXPECT_FALSE(udt.body.members[0].external_writable);
    EXPECT_EQ(udt.body.members[1].name, "on state");
    EXPECT_FALSE(udt.body.members[1].external_accessible);

    const auto& db = (*blocks)[1];
    EXPECT_EQ(db.name, "Motor");
    EXPECT_EQ(db.optimized, false);
    EXPECT_FALSE(db.number);
    ASSERT_EQ(db.body.members.size(), 2u);
    EXPECT_EQ(db.body.members[0].type.kind, TypeSpec::Kind::Named);
    EXPECT_EQ(db.body.members[0].type.named, "Drive");
    EXPECT_EQ(db.body.members[1].type.elementary, (Elementary{S7DataType::String, 12}));
    // The start value stays as source text: the outer quotes and the $' escapes are still there,
    // not decoded.
    EXPECT_EQ(db.body.members[1].start, "'M1 $'main$''");
    EXPECT_EQ(db.body.members[1].line, 18u);
    ASSERT_EQ(db.actuals.size(), 1u);
    EXPECT_EQ(db.actuals[0].path, "data.speed");
    EXPECT_EQ(db.actuals[0].value, "2.5");

    // This block has no STRUCT of its own; the type name standing in its place ends up in
    // body.named, with no member list to check.
    EXPECT_EQ((*blocks)[2].optimized, true);
    EXPECT_EQ((*blocks)[2].body.named, "Drive");
}

// Blocks here are named by keyword and number, and spacing is loose: blanks inside the array
// brackets, a tab before a comment, no blank after its slashes. The TITLE line carries free text
// without quotes, which must not be taken for declarations.
TEST(SourceReader, ReadsTheStatementListFormWithNumbersAndUserTypes) {
    const auto blocks = read_source(R"(TYPE UDT 7
  STRUCT
   temp : INT ;	//Temperature
  END_STRUCT ;
END_TYPE

DATA_BLOCK DB 5
TITLE = Recipes of line 2
AUTHOR : Plant
VERSION : 0.1

  STRUCT
   recipe : ARRAY  [1 .. 4 ] OF UDT 7;
   more : ARRAY [-1 .. 1, 0 .. 2] OF STRUCT
     a : BOOL ;
   END_STRUCT ;
  END_STRUCT ;
BEGIN
   recipe[3].temp := 20;
END_DATA_BLOCK

FUNCTION FC 1 : VOID
BEGIN
NETWORK
      L     DB5.DBW 0;
END_FUNCTION
)");
    ASSERT_TRUE(blocks) << blocks.error().display();
    // The literal holds three blocks; the FC declares no data layout, so it is read past without
    // an entry and without an error.
    ASSERT_EQ(blocks->size(), 2u);
    EXPECT_EQ((*blocks)[0].name, "UDT 7");
    EXPECT_EQ((*blocks)[0].number, 7);
    EXPECT_EQ((*blocks)[0].body.members[0].comment, "Temperature");
    const auto& db = (*blocks)[1];
    EXPECT_EQ(db.name, "DB 5");
    EXPECT_EQ(db.number, 5);
    const auto& recipe = db.body.members[0].type;
    ASSERT_EQ(recipe.kind, TypeSpec::Kind::Array);
    // A named element type is kept as a name in element[0], not replaced by the members of UDT 7.
    EXPECT_EQ(recipe.dims, (std::vector<ArrayBounds>{{1, 4}}));
    EXPECT_EQ(recipe.element[0].named, "UDT 7");
    EXPECT_EQ(db.body.members[1].type.dims, (std::vector<ArrayBounds>{{-1, 1}, {0, 2}}));
    // The index stays in the path as written: 3 is neither shifted by the lower bound 1 nor turned
    // into an offset.
    EXPECT_EQ(db.actuals[0].path, "recipe[3].temp");
}

// The code part contains END_STRUCT as a quoted name and a real END_IF, so passing over it must
// not stop at the first word that begins with END. VAR RETAIN is expected to come out as the
// Static section.
TEST(SourceReader, ReadsAnFbInterfaceAndPassesOverItsCode) {
    const auto blocks = read_source(R"(FUNCTION_BLOCK "Valve"
{ S7_Optimized_Access := 'FALSE' }
VERSION : 0.1
   VAR_INPUT 
      open : Bool;
   END_VAR
   VAR_OUTPUT 
      opened : Bool;
   END_VAR
   VAR RETAIN
      cycles : DInt;
   END_VAR
   VAR CONSTANT
      limit : Int := 10;
   END_VAR
   VAR_TEMP 
      t : Int;
   END_VAR
BEGIN
	#opened := #open AND "END_STRUCT"; // code is not read
    IF #cycles > 5 THEN #cycles := 0; END_IF;
END_FUNCTION_BLOCK
)");
    ASSERT_TRUE(blocks) << blocks.error().display();
    ASSERT_EQ(blocks->size(), 1u);
    const auto& fb = (*blocks)[0];
    EXPECT_EQ(fb.kind, BlockDecl::Kind::FunctionBlock);
    ASSERT_EQ(fb.sections.size(), 3u);  // the constants and the temporaries hold no instance data
    EXPECT_EQ(fb.sections[0].section, Section::Input);
    EXPECT_EQ(fb.sections[1].section, Section::Output);
    EXPECT_EQ(fb.sections[2].section, Section::Static);
    EXPECT_EQ(fb.sections[2].members[0].name, "cycles");
}

// One broken source and the exact error expected for it. The views own nothing, so they must point
// at text that outlives the table, as string literals do.
struct SourceFault {
    std::string_view name;
    std::string_view source;
    std::string_view error;
};

const SourceFault kSourceFaults[] = {
    {"a STRUCT left open", "DATA_BLOCK \"A\"\nSTRUCT\n x : Int;\nBEGIN\nEND_DATA_BLOCK\n",
     "line 4: expected END_STRUCT for the STRUCT of line 2, found BEGIN"},
    {"an unknown type", "DATA_BLOCK \"A\"\nSTRUCT\n x : Intt;\nEND_STRUCT;\nBEGIN\nEND_DATA_BLOCK\n",
     "line 3: unknown data type Intt"},
    {"a missing semicolon", "TYPE \"T\"\nSTRUCT\n x : Int\n y : Int;\nEND_STRUCT;\nEND_TYPE\n",
     "line 4: expected ';', found y"},
    {"a comment left open", "DATA_BLOCK DB 1\n(* open\nSTRUCT\n", "line 2: comment not closed"},
    {"a text left open", "DATA_BLOCK \"A\"\nSTRUCT\n s : String := 'abc;\nEND_STRUCT;\n", "line 3: text not closed by \"'\""},
    {"a string too long", "TYPE \"T\"\nSTRUCT\n s : String[300];\nEND_STRUCT;\nEND_TYPE\n",
     "line 3: expected a string length (0 to 254), found 300"},
    {"reversed array bounds", "TYPE \"T\"\nSTRUCT\n a : Array[5..1] of Int;\nEND_STRUCT;\nEND_TYPE\n",
     "line 3: array bounds 5..1 are reversed"},
    {"a bound below -32768", "TYPE \"T\"\nSTRUCT\n a : Array[-32769..0] of Int;\nEND_STRUCT;\nEND_TYPE\n",
     "line 3: array bound -32769 is out of range (-32768 to 32767)"},
    {"binary bytes", std::string_view("DATA_BLOCK \"A\"\nSTRUCT\n\x00\x9F : Int;\n", 32),
     "line 3: expected a member's name, found byte 0x00"},
    {"no block at all", "hello world\n", "line 1: expected TYPE, DATA_BLOCK or FUNCTION_BLOCK, found hello"},
    {"no end of the DB", "DATA_BLOCK \"A\"\nSTRUCT\n x : Int;\nEND_STRUCT;\nBEGIN\n x := 1;\n",
     "line 7: expected END_DATA_BLOCK, found the end of the file"},
    {"an FB without end", "FUNCTION_BLOCK \"F\"\nVAR\n x : Int;\nEND_VAR\nBEGIN\n x := 1;\n",
     "line 7: END_FUNCTION_BLOCK missing for the block of line 1"},
    {"a block number out of range", "DATA_BLOCK DB 70000\n", "line 1: block number 70000 is out of range (0 to 65535)"},
};

// SCOPED_TRACE puts the row's name into a failure message, as the rows share the same assertions.
// A wrong text lets the loop go on, but a source that is accepted ends the test at once, since
// there is no error to read; later rows then do not run.
TEST(SourceReader, FaultsGiveTheLineAndWhatWasExpected) {
    for (const auto& c : kSourceFaults) {
        SCOPED_TRACE(c.name);
        const auto blocks = read_source(c.source);
        ASSERT_FALSE(blocks);
        EXPECT_EQ(blocks.error().display(), c.error);
    }
}

}  // namespace
}  // namespace ostra::layout
