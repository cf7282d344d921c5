// Tag tables: the XML export, the classic symbol table and CSV.
#include <gtest/gtest.h>

#include "ostra/layout/tag_table.hpp"

namespace ostra::layout {
namespace {

using ostra::s7::S7DataType;
using ostra::s7::S7Tag;

// Checks the two tag table readers, read_tag_table_xml and read_tag_table_csv, on text literals.
// Expected tags are built here through S7Tag::parse from a plain address, so a table's own
// notation, such as a leading % or padding blanks, must lead to the same tag. The parse result is
// dereferenced unchecked, so pass only addresses and types that parse. Accepted tables are
// compared by tags, blocks and line numbers, rejected ones by their full error text.
S7Tag tag_of(std::string_view address, std::string_view type) { return *S7Tag::parse(address, type); }

TEST(TagTable, ReadsTheXmlExportWithCommentsAndEntities) {
    const auto table = read_tag_table_xml(R"(<?xml version="1.0" encoding="utf-8"?>
<Document>
  <Engineering version="V17" />
  <SW.Tags.PlcTagTable ID="0">
    <AttributeList>
      <Name>Default tag table</Name>
    </AttributeList>
    <ObjectList>
      <SW.Tags.PlcTag ID="1" CompositionName="Tags">
        <AttributeList>
          <DataTypeName>Bool</DataTypeName>
          <ExternalAccessible>true</ExternalAccessible>
          <LogicalAddress>%I0.7</LogicalAddress>
          <Name>Start_Button</Name>
        </AttributeList>
        <ObjectList>
          <MultilingualText ID="2" CompositionName="Comment">
            <ObjectList>
              <MultilingualTextItem ID="3" CompositionName="Items">
                <AttributeList>
                  <Culture>en-US</Culture>
                  <Text>Start &amp; run</Text>
                </AttributeList>
              </MultilingualTextItem>
            </ObjectList>
          </MultilingualText>
        </ObjectList>
      </SW.Tags.PlcTag>
      <SW.Tags.PlcTag ID="4" CompositionName="Tags">
        <AttributeList>
          <DataTypeName>Int</DataTypeName>
          <LogicalAddress>%MW10</LogicalAddress>
          <Name>Count</Name>
        </AttributeList>
      </SW.Tags.PlcTag>
      <SW.Tags.PlcTag ID="5" CompositionName="Tags">
        <AttributeList>
          <DataTypeName>Real</DataTypeName>
          <LogicalAddress>%DB1.DBD4</LogicalAddress>
          <Name>Level</Name>
        </AttributeList>
      </SW.Tags.PlcTag>
    </ObjectList>
  </SW.Tags.PlcTagTable>
</Document>
)");
    ASSERT_TRUE(table) << table.error().display();
    ASSERT_EQ(table->tags.size(), 3u);
    // The last value is the line of the tag's opening element, the ninth of the literal, not that
    // of its name or address. The comment comes from the nested Text element with &amp; decoded.
    // The table's own Name element must not be mistaken for a tag's.
    EXPECT_EQ(table->tags[0], (TableTag{"Start_Button", tag_of("I0.7", "Bool"), "Start & run", 9}));
    EXPECT_EQ(table->tags[1].tag, tag_of("MW10", "Int"));
    EXPECT_EQ(table->tags[1].name, "Count");
    EXPECT_EQ(table->tags[2].tag, tag_of("DB1.DBD4", "Real"));
}

// Elements under a namespace prefix are the same elements; such a file read as empty.
TEST(TagTable, ReadsTheXmlExportUnderANamespacePrefix) {
    const auto table = read_tag_table_xml(R"(<?xml version="1.0" encoding="utf-8"?>
<Document xmlns:t="urn:tags">
  <t:SW.Tags.PlcTagTable ID="0">
    <t:ObjectList>
      <t:SW.Tags.PlcTag ID="1" CompositionName="Tags">
        <t:AttributeList>
          <t:DataTypeName>Bool</t:DataTypeName>
          <t:LogicalAddress>%Q4.1</t:LogicalAddress>
          <t:Name>Lamp</t:Name>
        </t:AttributeList>
        <t:ObjectList>
          <t:MultilingualText ID="2" CompositionName="Comment">
            <t:ObjectList><t:MultilingualTextItem ID="3" CompositionName="Items">
              <t:AttributeList><t:Culture>de-DE</t:Culture><t:Text>Leuchte &quot;grün&quot;</t:Text></t:AttributeList>
            </t:MultilingualTextItem></t:ObjectList>
          </t:MultilingualText>
        </t:ObjectList>
      </t:SW.Tags.PlcTag>
    </t:ObjectList>
  </t:SW.Tags.PlcTagTable>
</Document>
)");
    ASSERT_TRUE(table) << table.error().display();
    // The count has to be checked as well: ASSERT_TRUE alone would also pass for a table that was
    // read without finding a single tag.
    ASSERT_EQ(table->tags.size(), 1u);
    // The German text is taken as the comment just as the en-US one is in the test above, so the
    // culture does not decide whether a comment is read.
    EXPECT_EQ(table->tags[0], (TableTag{"Lamp", tag_of("Q4.1", "Bool"), "Leuchte \"grün\"", 5}));
}

// Two comma-separated layouts go through the same reader: quoted fields padded with blanks and
// CRLF line ends, then unquoted fields with a header row and plain line feeds.
TEST(TagTable, ReadsTheClassicSymbolTableAndCsv) {
    const auto sdf = read_tag_table_csv(
        "\"Motor                   \",\"DB      5\",\"DB      5\",\"Drive data\"\r\n"
        "\"Start                   \",\"I       0.7\",\"BOOL\",\"Start button\"\r\n"
        "\"Count                   \",\"MW     10\",\"INT\",\"\"\r\n"
        "\"Pump_on                 \",\"A       4.0\",\"BOOL\",\"Ausgang\"\r\n"
        "\"Cycle                   \",\"FC      1\",\"FC      1\",\"\"\r\n");
    ASSERT_TRUE(sdf) << sdf.error().display();
    // Rows whose address names a block, here DB 5 and FC 1, go to blocks; the other three of the
    // five rows become tags, in file order.
    ASSERT_EQ(sdf->blocks.size(), 2u);
    EXPECT_EQ(sdf->blocks[0], (TableBlock{"Motor", ostra::s7::BlockType::DB, 5}));
    ASSERT_EQ(sdf->tags.size(), 3u);
    EXPECT_EQ(sdf->tags[0], (TableTag{"Start", tag_of("I0.7", "Bool"), "Start button", 2}));
    EXPECT_EQ(sdf->tags[1].tag, tag_of("MW10", "Int"));
    // The table writes this output as A 4.0, with the German letter for outputs; it must equal the
    // tag parsed from Q4.0.
    EXPECT_EQ(sdf->tags[2].tag, tag_of("Q4.0", "Bool"));

    const auto csv = read_tag_table_csv("Name,Address,Type,Comment\nLevel,%MD20,Real,Tank level [m]\nFlag,M1.0,,\n");
    ASSERT_TRUE(csv) << csv.error().display();
    ASSERT_EQ(csv->tags.size(), 2u);
    EXPECT_EQ(csv->tags[0], (TableTag{"Level", tag_of("MD20", "Real"), "Tank level [m]", 2}));
    // The Type field of this row is empty; Bool has to come from the bit address M1.0.
    EXPECT_EQ(csv->tags[1].tag.data_type, S7DataType::Bool);
}

// One rejected table and its exact error. The xml flag selects the reader, so both formats share
// one list and one loop.
struct TableFault {
    std::string_view name;
    bool xml;
    std::string_view text;
    std::string_view error;
};

const TableFault kTableFaults[] = {
    {"mismatched end tag", true, "<Document>\n<SW.Tags.PlcTagTable>\n</Document>\n", "line 3: expected </SW.Tags.PlcTagTable>, found </Document>"},
    {"unclosed document", true, "<Document>\n<A>\n", "line 3: <A> not closed at the end of the file"},
    {"unknown entity", true, "<Document>\n<A>&nbsp;</A></Document>", "line 2: unknown entity &nbsp;"},
    {"tag without address", true,
     "<Document><SW.Tags.PlcTag>\n<AttributeList><Name>X</Name></AttributeList></SW.Tags.PlcTag></Document>",
     "line 1: tag X has no address"},
    {"bad address", false, "a,MW10\nb,XY 3,Int\n", "line 2: tag b: Invalid address 'XY3': Unsupported tag address format: 'XY3'. Use DB<n>.DBx<m>, Ix, Qx, Mx, T<n> or C<n> format."},
    {"one column only", false, "just a name\n", "line 1: expected at least a name and an address, separated by ','"},
};

TEST(TagTable, FaultsGiveTheLine) {
    for (const auto& c : kTableFaults) {
        SCOPED_TRACE(c.name);
        // Both readers have to return compatible types for this conditional to compile.
        const auto table = c.xml ? read_tag_table_xml(c.text) : read_tag_table_csv(c.text);
        // Ends the whole test if a faulty table is accepted, because the next line may read
        // error() only on a failed result.
        ASSERT_FALSE(table);
        EXPECT_EQ(table.error().display(), c.error);
    }
}

}  // namespace
}  // namespace ostra::layout
