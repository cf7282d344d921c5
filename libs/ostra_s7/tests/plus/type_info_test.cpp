// A real S7-1500 data block's type info decodes to the engineering tool's table.
#include <gtest/gtest.h>

#include "db41_fixture.hpp"
#include "hex.hpp"
#include "ostra/s7/plus/messages.hpp"
#include "ostra/s7/plus/type_info.hpp"

using namespace ostra::s7;
using namespace ostra::s7::plus;
using testing_support::from_hex;
using testing_support::to_hex;

namespace {

TEST(PlusTypeInfo, Db41ReplyHasTheCapturedForm) {
    const auto data = db41::reply_data();
    EXPECT_EQ(to_hex(Bytes(data.begin() + 10, data.begin() + 25)),
              "00 00 00 00 c9 0c a1 00 00 02 19 84 16 30 00");
    const auto text = to_hex(data);
    EXPECT_NE(text.find("a1 92 00 00 29 83 7f 20 00"), std::string::npos);
    EXPECT_NE(text.find("ab 00 e4 02 00 00 80 09 00 00 00 68 c1 e3 94 01 8a c0 08 00 00 00 00"), std::string::npos);
    EXPECT_NE(text.find("00 dc"), std::string::npos);
    EXPECT_NE(text.find("ac 01 1e 05 76 42 6f 6f 6c 00"), std::string::npos);
}

TEST(PlusTypeInfo, Db41DecodesToTheToolsMembers) {
    const auto reply = parse_explore_reply(db41::reply_data());
    ASSERT_TRUE(reply) << reply.error().text;
    EXPECT_EQ(reply->body.explore_id, 201u);
    EXPECT_EQ(reply->body.integrity, 12u);
    const auto tree = decode_type_info(reply->body.objects, 0x92000029);
    ASSERT_TRUE(tree) << tree.error().text;
    EXPECT_EQ(tree->size, 976u);
    ASSERT_EQ(tree->members.size(), db41::rows().size());
    for (std::size_t i = 0; i < tree->members.size(); ++i) {
        const auto& m = tree->members[i];
        const auto& r = db41::rows()[i];
        EXPECT_EQ(m.name, r.name);
        EXPECT_EQ(m.lid, r.lid) << r.name;
        EXPECT_EQ(m.crc, r.crc) << r.name;
        EXPECT_EQ(m.soft_type, r.soft_type) << r.name;
        EXPECT_EQ(m.offset, r.offset) << r.name;
        EXPECT_TRUE(m.hmi_accessible() && m.hmi_visible()) << r.name;
        EXPECT_FALSE(m.read_only()) << r.name;
        // Access ids follow declaration order from 9, as the tool numbers them.
        EXPECT_EQ(m.lid, 9 + i) << r.name;
    }
    auto member = [&](std::string_view name) -> const SymbolNode& {
        for (const auto& m : tree->members)
            if (m.name == name) return m;
        throw std::runtime_error("no member");
    };
    EXPECT_EQ(member("vDtl").type, S7DataType::DTL);
    EXPECT_TRUE(member("vStruct").is_struct());
    EXPECT_EQ(member("vString10").string_length, 10);
    EXPECT_EQ(member("vWString").type, S7DataType::WString);
    EXPECT_EQ(member("aInt").dims, (std::vector<ArrayDim>{{-2, 5}}));
    EXPECT_EQ(member("aInt2d").dims, (std::vector<ArrayDim>{{0, 2}, {0, 3}}));
    EXPECT_EQ(member("aBool2d").dims, (std::vector<ArrayDim>{{0, 3}, {0, 5}}));
    EXPECT_EQ(member("aString").string_length, 8);
}

// "aBool2d[1,0]" -> the member's name and its indices.
std::pair<std::string, std::vector<std::int32_t>> split(std::string_view element) {
    const auto open = element.find('[');
    if (open == std::string_view::npos) return {std::string(element), {}};
    std::vector<std::int32_t> index;
    std::string digits;
    for (char c : element.substr(open + 1)) {
        if (c == ',' || c == ']') {
            index.push_back(std::stoi(digits));
            digits.clear();
        } else {
            digits += c;
        }
    }
    return {std::string(element.substr(0, open)), index};
}

TEST(PlusTypeInfo, Db41ArrayElementsGetTheToolsAccessIds) {
    const auto reply = parse_explore_reply(db41::reply_data());
    ASSERT_TRUE(reply);
    const auto tree = decode_type_info(reply->body.objects, 0x92000029);
    ASSERT_TRUE(tree);
    for (const auto& [element, id] : db41::tool_table()) {
        const auto [name, index] = split(element);
        const SymbolNode* m = nullptr;
        for (const auto& n : tree->members)
            if (n.name == name) m = &n;
        ASSERT_NE(m, nullptr) << element;
        char buf[24];
        std::snprintf(buf, sizeof buf, "%X", m->lid);
        std::string got = buf;
        if (!index.empty()) {
            const auto at = element_index(*m, index);
            ASSERT_TRUE(at) << element;
            std::snprintf(buf, sizeof buf, ".%X", *at);
            got += buf;
        }
        EXPECT_EQ(got, id) << element;
    }
    const SymbolNode& a_int = tree->members[0x29 - 9];
    EXPECT_FALSE(element_index(a_int, {-3}));
    EXPECT_FALSE(element_index(a_int, {3}));
    EXPECT_FALSE(element_index(a_int, {0, 0}));
}

TEST(PlusTypeInfo, ListsAreWrittenInTheCapturedBlocks) {
    // This codec's writer splits the lists where the CPU did, so the simulator's
    // type info has the CPU's form.
    const auto captured = db41::reply_data();
    const auto reply = parse_explore_reply(captured);
    ASSERT_TRUE(reply);
    const auto again = build_explore_reply(reply->header, reply->body);
    ASSERT_TRUE(again);
    EXPECT_EQ(to_hex(*again), to_hex(captured));
}

TEST(PlusTypeInfo, RefusesTypeInfoThatDoesNotHoldTogether) {
    auto reply = parse_explore_reply(db41::reply_data());
    ASSERT_TRUE(reply);
    EXPECT_FALSE(decode_type_info(reply->body.objects, 0x92000099));
    auto& type_object = reply->body.objects[0].children[0];
    type_object.var_names->names.pop_back();
    EXPECT_FALSE(decode_type_info(reply->body.objects, 0x92000029));
    type_object.var_names->names.push_back("aAfter2d");
    // Types that fan out: each level's two members share the next level's type.
    std::vector<Object> fan;
    for (std::uint32_t level = 0; level < 30; ++level) {
        Object o;
        o.rel_id = 0x92000001 + (level << 16);
        o.var_types = VarTypeList{};
        o.var_names = VarNameList{};
        for (std::uint32_t m = 0; m < 2; ++m) {
            VarType t;
            t.lid = 9 + m;
            t.soft_type = std::uint8_t(SoftType::Struct);
            t.flags = std::uint16_t(std::uint16_t(VarLayout::Struct) << 12);
            t.struct_rid = level + 1 < 30 ? o.rel_id + 0x10000 : 0;
            o.var_types->members.push_back(t);
            o.var_names->names.push_back("m" + std::to_string(m));
        }
        fan.push_back(std::move(o));
    }
    const auto fanned = decode_type_info(fan, 0x92000001);
    ASSERT_FALSE(fanned);
    EXPECT_NE(fanned.error().text.find("expands"), std::string::npos) << fanned.error().text;
    // A struct whose type is itself.
    type_object.var_types->members[0x27 - 9].struct_rid = 0x92000029;
    EXPECT_FALSE(decode_type_info(reply->body.objects, 0x92000029));
}

}  // namespace
