// Names to access sequences over a real DB's type info and a small one with an
// array of structs; values between the CPU's forms and this program's.
#include <gtest/gtest.h>

#include "db41_fixture.hpp"
#include <nlohmann/json.hpp>

#include "hex.hpp"
#include "ostra/s7/plus/ids.hpp"
#include "ostra/s7/plus/symbols.hpp"

using namespace ostra::s7;
using namespace ostra::s7::plus;
using testing_support::from_hex;
using testing_support::to_hex;

namespace {

constexpr std::uint16_t kVisible = kHmiVisible | kHmiAccessible;

SymbolNode leaf(std::string name, std::uint32_t lid, S7DataType t, std::uint16_t flags = kVisible) {
    SymbolNode n;
    n.name = std::move(name);
    n.lid = lid;
    n.crc = 0x1000 + lid;
    n.type = t;
    n.soft_type = std::uint8_t(*soft_type_of(t));
    n.flags = flags;
    return n;
}

// "Line2": speed, a recipe of five structs from 1, a read-only count and a hidden member.
std::vector<BrowsedBlock> blocks() {
    static const std::vector<BrowsedBlock> b = [] {
        const auto reply = parse_explore_reply(db41::reply_data());
        std::vector<BrowsedBlock> out{data_block("DB41", 41, decode_type_info(reply->body.objects, 0x92000029)->members)};
        SymbolNode recipe;
        recipe.name = "recipe";
        recipe.lid = 0x0A;
        recipe.crc = 0xAAAA;
        recipe.soft_type = std::uint8_t(SoftType::Struct);
        recipe.struct_rid = 0x92010002;
        recipe.flags = kVisible;
        recipe.dims = {{1, 5}};
        recipe.members = {leaf("temp", 0x09, S7DataType::Real), leaf("name", 0x0A, S7DataType::String)};
        recipe.members[1].string_length = 10;
        SymbolNode data;
        data.name = "data";
        data.lid = 0x0D;
        data.soft_type = std::uint8_t(SoftType::Struct);
        data.struct_rid = 0x92020002;
        data.flags = kVisible;
        data.members = {leaf("speed", 0x09, S7DataType::Real)};
        out.push_back(data_block("Line2", 2, {leaf("speed", 0x09, S7DataType::Int), recipe,
                                             leaf("count", 0x0B, S7DataType::DInt, kVisible | kReadOnly),
                                             leaf("secret", 0x0C, S7DataType::Word, 0), data}));
        return out;
    }();
    return b;
}

TEST(PlusSymbols, NamesResolveToAccessSequences) {
    struct Case {
        std::string_view text, name, access;
        std::uint32_t crc;
    };
    const Case cases[] = {
        {"\"DB41\".vInt", "\"DB41\".vInt", "8A0E0029.10", 0xF9B4C42E},
        {"DB41.aBool2d[1,0]", "\"DB41\".aBool2d[1,0]", "8A0E0029.2C.8", 0x2299ED2D},
        {"db41.AINT[ -2 ]", "\"DB41\".aInt[-2]", "8A0E0029.29.0", 0x7D745BE7},
        {"\"DB41\".aString[1]", "\"DB41\".aString[1]", "8A0E0029.2B.1", 0x0BF6CF03},
        {"\"Line2\".recipe[3].temp", "\"Line2\".recipe[3].temp", "8A0E0002.A.2.9", 0x1009},
        {"\"Line2\".data.speed", "\"Line2\".data.speed", "8A0E0002.D.9", 0x1009},
        {"\"Line2\".\"speed\"", "\"Line2\".speed", "8A0E0002.9", 0x1009},
    };
    for (const auto& c : cases) {
        const auto r = resolve_symbol(blocks(), c.text);
        ASSERT_TRUE(r) << c.text << ": " << r.error().text;
        EXPECT_EQ(r->name, c.name) << c.text;
        EXPECT_EQ(access_text(r->address), c.access) << c.text;
        EXPECT_EQ(r->address.crc, c.crc) << c.text;
        EXPECT_EQ(r->address.sub_area, ids::kDbValueActual) << c.text;
    }
    const auto s = resolve_symbol(blocks(), "\"Line2\".recipe[5].name");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->leaf.type, S7DataType::String);
    EXPECT_EQ(s->leaf.string_length, 10);
    EXPECT_TRUE(resolve_symbol(blocks(), "\"Line2\".count")->read_only);
    EXPECT_FALSE(resolve_symbol(blocks(), "\"Line2\".secret")->hmi_accessible);
}

TEST(PlusSymbols, NamesThatReachNoValueSayWhy) {
    struct Case {
        std::string_view text;
        SymbolFault fault;
        std::string_view says;
    };
    const Case cases[] = {
        {"\"Line3\".speed", SymbolFault::UnknownBlock, "no data block \"Line3\""},
        {"\"Line2\".sped", SymbolFault::UnknownMember, "no member sped"},
        {"\"Line2\".speed[1]", SymbolFault::BadIndex, "is not an array"},
        {"\"Line2\".recipe[1,1].temp", SymbolFault::BadIndex, "takes 1 indices, not 2"},
        {"\"Line2\".recipe[6].temp", SymbolFault::BadIndex, "is outside Array[1..5] of Struct"},
        {"\"Line2\".recipe[0].temp", SymbolFault::BadIndex, "is outside"},
        {"\"Line2\".recipe.temp", SymbolFault::BadIndex, "give the element's index"},
        {"\"Line2\".recipe[2]", SymbolFault::NotElementary, "is a struct"},
        {"\"DB41\".aInt", SymbolFault::NotElementary, "is an array"},
        {"\"Line2\".data", SymbolFault::NotElementary, "is a struct"},
        {"\"Line2\".speed.x", SymbolFault::UnknownMember, "has no members below it"},
        {"\"Line2\"", SymbolFault::NotElementary, "is a data block"},
        {"\"Stop\"", SymbolFault::UnknownMember, "no tag \"Stop\""},
        {"\"Line2.speed", SymbolFault::BadName, "not closed"},
        {"\"Line2\".recipe[x].temp", SymbolFault::BadName, "expected an index"},
        {"\"Line2\".recipe[1.temp", SymbolFault::BadName, "not closed by ]"},
        {"\"Line2\" speed", SymbolFault::BadName, "expected '.'"},
        {"\"Line2\".", SymbolFault::BadName, "expected a name"},
    };
    for (const auto& c : cases) {
        const auto r = resolve_symbol(blocks(), c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().fault, c.fault) << c.text << ": " << r.error().text;
        EXPECT_NE(r.error().text.find(c.says), std::string::npos) << c.text << ": " << r.error().text;
    }
}

TEST(PlusSymbols, PlcTagsOfTheAreasStandAlone) {
    // The M area's tag at LID 9 is what an HMI read as 52.9 (area 82, ControllerArea.ValueActual).
    auto all = blocks();
    all.push_back(controller_area(ControllerArea::Marker, {leaf("Start", 9, S7DataType::Bool), leaf("Level 1", 0xA, S7DataType::Int)}));
    const auto r = resolve_symbol(all, "\"Start\"");
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(access_text(r->address), "52.9");
    EXPECT_EQ(r->address.sub_area, ids::kControllerAreaValueActual);
    EXPECT_EQ(r->leaf.type, S7DataType::Bool);
    EXPECT_EQ(access_text(resolve_symbol(all, "\"level 1\"")->address), "52.A");
    const auto rows = browse_rows(all.back());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].name, "\"Start\"");
    EXPECT_EQ(rows[1].name, "\"Level 1\"");
    // A DB's members still need their block.
    EXPECT_FALSE(resolve_symbol(all, "\"speed\""));
}

TEST(PlusSymbols, BrowseListsEveryMemberWithItsAccess) {
    const auto rows = browse_rows(blocks()[1]);
    std::vector<std::string> lines;
    for (const auto& r : rows) lines.push_back(r.name + " " + r.type + " " + r.access);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "\"Line2\".speed Int 8A0E0002.9",
                         "\"Line2\".recipe Array[1..5] of Struct 8A0E0002.A",
                         "\"Line2\".recipe[1].temp Real 8A0E0002.A.0.9",
                         "\"Line2\".recipe[1].name String[10] 8A0E0002.A.0.A",
                         "\"Line2\".count DInt 8A0E0002.B",
                         "\"Line2\".secret Word 8A0E0002.C",
                         "\"Line2\".data Struct 8A0E0002.D",
                         "\"Line2\".data.speed Real 8A0E0002.D.9",
                     }));
    EXPECT_TRUE(rows[4].read_only);
    EXPECT_FALSE(rows[5].hmi_accessible);
    const auto db41_rows = browse_rows(blocks()[0]);
    ASSERT_EQ(db41_rows.size(), 37u);
    EXPECT_EQ(db41_rows[0x2A - 9].type, "Array[0..1,0..2] of Int");
    EXPECT_EQ(db41_rows[0x26 - 9].type, "WString[10]");
}

TEST(PlusSymbols, ItemErrorsCarryTheirKindAndFix) {
    const auto crc = item_error(ReturnValue{0x8009890012CBFFEF}, "\"Motor\".data.speed");
    EXPECT_EQ(crc.fault, SymbolFault::ProgramChanged);
    EXPECT_EQ(crc.text, "the PLC's program changed: browse again");
    const struct {
        ReturnCode code;
        SymbolFault fault;
    } cases[] = {
        {ReturnCode::NotHmiAccessible, SymbolFault::NotAccessible},
        {ReturnCode::ReadOnly, SymbolFault::ReadOnly},
        {ReturnCode::AccessLevel, SymbolFault::AccessLevel},
        {ReturnCode::ObjectNotFound, SymbolFault::NotFound},
        {ReturnCode::ServiceRequestParsingError, SymbolFault::Refused},
    };
    for (const auto& c : cases) {
        const auto e = item_error(ReturnValue::failure(c.code), "x");
        EXPECT_EQ(e.fault, c.fault) << e.text;
        EXPECT_FALSE(e.text.empty());
    }
    EXPECT_FALSE(item_error(ReturnValue::failure(ReturnCode::ReadOnly), "x").fix.empty());
}

TEST(PlusValues, EveryTypeGoesOutInItsWireFormAndComesBack) {
    struct Case {
        LeafType leaf;
        Json value;
        std::string_view wire;  // the PValue's bytes
    };
    const Case cases[] = {
        {{S7DataType::Bool}, true, "00 01 01"},
        {{S7DataType::Byte}, 26, "00 0a 1a"},
        {{S7DataType::Word}, 0x1234, "00 0b 12 34"},
        {{S7DataType::DWord}, 0xDEADBEEFu, "00 0c de ad be ef"},
        {{S7DataType::LWord}, 1, "00 0d 00 00 00 00 00 00 00 01"},
        {{S7DataType::SInt}, -5, "00 06 fb"},
        {{S7DataType::USInt}, 200, "00 02 c8"},
        {{S7DataType::Int}, -2, "00 07 ff fe"},
        {{S7DataType::UInt}, 1970, "00 03 07 b2"},
        {{S7DataType::DInt}, -1, "00 08 7f"},
        {{S7DataType::UDInt}, 256, "00 04 82 00"},
        {{S7DataType::LInt}, -1, "00 09 7f"},
        {{S7DataType::ULInt}, 22, "00 05 16"},
        {{S7DataType::Real}, 1.5, "00 0e 3f c0 00 00"},
        {{S7DataType::LReal}, -1.5, "00 0f bf f8 00 00 00 00 00 00"},
        {{S7DataType::Char}, "A", "00 02 41"},
        {{S7DataType::WChar}, "\xc3\xa9", "00 03 00 e9"},
        {{S7DataType::String, 4}, "M\xc3\xa9", "10 02 06 04 02 4d e9 00 00"},
        {{S7DataType::WString, 2}, "ab", "10 03 04 00 02 00 02 00 61 00 62"},
        {{S7DataType::Date}, "1990-01-02", "00 03 00 01"},
        {{S7DataType::Time}, 1000, "00 08 87 68"},
        {{S7DataType::TimeOfDay}, "00:01:30.000", "00 04 85 bf 10"},
        {{S7DataType::S5Time}, 2000, "00 0b 02 00"},
        {{S7DataType::LTime}, 150000000, "00 11 80 c7 c3 a3 00"},
        {{S7DataType::LTimeOfDay}, "00:00:00.000000001", "00 05 01"},
        {{S7DataType::LDateAndTime}, "1970-01-01T00:00:01.000000001", "00 10 00 00 00 00 3b 9a ca 01"},
        {{S7DataType::DateAndTime}, "1990-01-01T00:00:00.000", "10 02 08 90 01 01 00 00 00 00 02"},
        {{S7DataType::DTL}, "2024-03-15T13:45:30.123456789",
         "00 17 02 00 00 43 00 00 00 00 00 00 00 00 00 0c 07 e8 03 0f 06 0d 2d 1e 07 5b cd 15"},
    };
    for (const auto& c : cases) {
        const auto name = c.leaf.type.name();
        const auto value = value_from_json(c.leaf.type, c.value);
        ASSERT_TRUE(value) << name << ": " << value.error();
        const auto p = to_pvalue(*value, c.leaf);
        ASSERT_TRUE(p) << name << ": " << p.error();
        Writer w;
        ASSERT_TRUE(write_pvalue(w, *p)) << name;
        EXPECT_EQ(to_hex(w.take()), to_hex(from_hex(c.wire))) << name;
        const auto back = from_pvalue(*p, c.leaf);
        ASSERT_TRUE(back) << name << ": " << back.error();
        EXPECT_EQ(*back, *value) << name;
    }
}

TEST(PlusValues, ReadsTakeTheFormsCpusSend) {
    // The 1511 marks its reply values; a String arrives as USInt[256].
    Bytes str = from_hex("90 02 82 00 fe 01 4d");
    str.resize(str.size() + 253, 0);
    Reader r(str);
    const auto p = read_pvalue(r);
    ASSERT_TRUE(p);
    EXPECT_EQ(from_pvalue(*p, {S7DataType::String, 254}), S7Value::string("M"));
    // A number in a narrower or wider form than this program would send.
    EXPECT_EQ(from_pvalue(PValue::scalar(PType::USInt, std::uint64_t(7)), {S7DataType::DInt}),
              S7Value::of(S7DataType::DInt, std::int64_t(7)));
    EXPECT_EQ(from_pvalue(PValue::scalar(PType::WString, std::string("hi")), {S7DataType::String, 10}), S7Value::string("hi"));
}

TEST(PlusValues, RefusesWhatTheMemberCannotHold) {
    struct Case {
        std::string_view what;
        LeafType leaf;
        PValue value;
    };
    const Case reads[] = {
        {"an integer for a Real", {S7DataType::Real}, PValue::scalar(PType::DInt, std::int64_t(1))},
        {"a DInt too big for an Int", {S7DataType::Int}, PValue::scalar(PType::DInt, std::int64_t(70000))},
        {"a String of the wrong size", {S7DataType::String, 10}, PValue::array(PType::USInt, {std::uint64_t(10), std::uint64_t(0)})},
        {"a String longer than its max", {S7DataType::String, 1},
         PValue::array(PType::USInt, {std::uint64_t(1), std::uint64_t(2), std::uint64_t(65)})},
        {"a struct for a Word", {S7DataType::Word}, PValue::structure(314, {})},
    };
    for (const auto& c : reads) EXPECT_FALSE(from_pvalue(c.value, c.leaf)) << c.what;
    EXPECT_FALSE(to_pvalue(S7Value::string("toolong"), {S7DataType::String, 4}));
    EXPECT_FALSE(to_pvalue(S7Value::string("\xe2\x82\xac"), {S7DataType::String, 4}));  // the euro sign is not Latin-1
    EXPECT_FALSE(to_pvalue(S7Value::string("abc"), {S7DataType::WString, 2}));
    EXPECT_FALSE(to_pvalue(S7Value::real(1.0f), {S7DataType::Int}));
}

}  // namespace
