/*
 * Checks the value layer: type and block names are looked up, S7Value is encoded to wire bytes and
 * decoded back, and values and result records are turned into JSON. Most tests run a table of
 * cases and tag each with SCOPED_TRACE, so a failure names its case. Expected results are exact
 * bytes or exact JSON text, which makes byte order, key order and number formatting part of what
 * is pinned down. The tests share no mutable state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "hex.hpp"
#include "ostra/s7/types.hpp"

using namespace ostra::s7;
using testing_support::from_hex;
using testing_support::to_hex;

namespace {

// Signed and unsigned names of one width give the same type, so INT16 and uint16 are both Word.
// Text is matched whole: the leading space in " real" makes the lookup fail, as does the empty
// string.
TEST(DataTypeNames, LookupIgnoresCaseAndKnowsAliases) {
    const std::pair<const char*, std::optional<S7DataType>> cases[] = {
        {"Bool", S7DataType::Bool},   {"BIT", S7DataType::Bool},     {"uint8", S7DataType::Byte},
        {"INT16", S7DataType::Word},  {"uint16", S7DataType::Word},  {"Int32", S7DataType::DWord},
        {"Float32", S7DataType::Real}, {"float", S7DataType::Real},  {"str", S7DataType::String},
        {"double", std::nullopt},     {" real", std::nullopt},       {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(S7DataType::from_str_name(text), expected);
    }
}

TEST(BlockTypeNames, LookupIgnoresCase) {
    EXPECT_EQ(BlockType::from_str_name("db"), BlockType::DB);
    EXPECT_EQ(BlockType::from_str_name("Sfb"), BlockType::SFB);
    // The literal is split because d and b are hex digits and would otherwise be read as part of
    // the \xBF escape.
    EXPECT_EQ(BlockType::from_str_name("\xC5\xBF" "db"), BlockType::SDB);  // long s upper-cases to S
    EXPECT_EQ(BlockType::from_str_name("XX"), std::nullopt);
    EXPECT_EQ(BlockType::from_str_name("DB "), std::nullopt);
}

struct Encoding {
    const char* name;
    S7Value value;
    std::uint8_t bit;
    const char* hex;
};

// A bool is placed by the bit number modulo 8: bit 3 gives 0x08, and bit 9 wraps to bit 1, giving
// 0x02. In the string case the second byte, 03, is the character count.
const Encoding kEncodings[] = {
    {"bool true at bit 3", S7Value::boolean(true), 3, "08"},
    {"bool false", S7Value::boolean(false), 5, "00"},
    {"bool bit 9 uses bit 1", S7Value::boolean(true), 9, "02"},
    {"byte", S7Value::byte(0xAB), 0, "ab"},
    {"word big-endian", S7Value::word(1234), 0, "04 d2"},
    {"dword big-endian", S7Value::dword(0xDEADBEEF), 0, "de ad be ef"},
    {"real", S7Value::real(1450.5f), 0, "44 b5 50 00"},
    {"string", S7Value::string("abc"), 0, "01 03 61 62 63"},
};

TEST(ValueEncoding, EncodesEveryType) {
    for (const auto& e : kEncodings) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(to_hex(encode_value(e.value, e.bit)), testing_support::normalize_hex(e.hex));
    }
}

// Decoding has no error result here. Data too short for its type gives that type's zero, false or
// empty value, so a caller that must tell a short item from a real zero has to check the length
// first.
TEST(ValueEncoding, DecodesAndToleratesShortItems) {
    EXPECT_EQ(decode_value(from_hex("12 34"), S7DataType::Word, 0), S7Value::word(0x1234));
    // A longer item is accepted too: only the first byte is used.
    EXPECT_EQ(decode_value(from_hex("12 34"), S7DataType::Byte, 0), S7Value::byte(0x12));
    EXPECT_EQ(decode_value(from_hex("12"), S7DataType::Word, 0), S7Value::word(0));
    EXPECT_EQ(decode_value(from_hex("08"), S7DataType::Bool, 3), S7Value::boolean(true));
    EXPECT_EQ(decode_value(from_hex(""), S7DataType::Bool, 0), S7Value::boolean(false));
    EXPECT_EQ(decode_value(from_hex("44 b5 50 00"), S7DataType::Real, 0), S7Value::real(1450.5f));
    EXPECT_EQ(decode_value(from_hex("14 05 68 65 6c 6c 6f"), S7DataType::String, 0), S7Value::string("hello"));
    // The count says 9 but two characters follow, so the whole string is dropped instead of
    // returning "he".
    EXPECT_EQ(decode_value(from_hex("14 09 68 65"), S7DataType::String, 0), S7Value::string(""));
    // 0xFF is not valid UTF-8 and becomes U+FFFD, which keeps the text fit for JSON.
    EXPECT_EQ(decode_value(from_hex("14 02 ff 41"), S7DataType::String, 0), S7Value::string("\xEF\xBF\xBD" "A"));
}

// Reals are written with the shortest digits that identify the float, so 1.1f does not show the
// extra digits it would have as a double. Whole reals keep ".0", and NaN and infinity become null
// because JSON has no form for them.
TEST(ValueJson, BarePayloadsAndShortestReals) {
    const std::pair<S7Value, const char*> cases[] = {
        {S7Value::boolean(true), "true"},
        {S7Value::byte(255), "255"},
        {S7Value::dword(4294967295u), "4294967295"},
        {S7Value::real(1.1f), "1.1"},
        {S7Value::real(1450.5f), "1450.5"},
        {S7Value::real(1e-7f), "1e-07"},
        {S7Value::real(16777216.0f), "16777216.0"},
        {S7Value::real(std::numeric_limits<float>::quiet_NaN()), "null"},
        {S7Value::real(-std::numeric_limits<float>::infinity()), "null"},
        {S7Value::string("a\"b\n"), "\"a\\\"b\\n\""},
        {S7Value::string("\xff"), "\"\xEF\xBF\xBD\""},
    };
    for (const auto& [value, json] : cases) {
        SCOPED_TRACE(json);
        EXPECT_EQ(to_json_value(value).dump(), json);
    }
    EXPECT_EQ(to_json_value(std::optional<S7Value>{}).dump(), "null");
}

// Guards the shortest form against losing precision: reading the text with strtof must give
// exactly the same float, also near the ends of the normal range.
TEST(ValueJson, RealsReadBackAsTheSameFloat) {
    for (float f : {0.1f, 3.14159265f, 1e38f, -2.5e-38f, 123456.789f, 0.3f}) {
        const auto text = to_json_value(S7Value::real(f)).dump();
        EXPECT_EQ(std::strtof(text.c_str(), nullptr), f) << text;
    }
}

TEST(ResultRecords, KeepTheirKeyOrder) {
    EXPECT_EQ(to_json(CpuInfo{"a", "b", "c", "d", "e", "f", "g", "h", "i"}).dump(),
              R"({"module_type":"a","serial_number":"b","as_name":"c","module_name":"d","firmware_version":"e",)"
              R"("order_number":"f","plant_id":"g","copyright":"h","memory_card_serial":"i"})");
    // The entry count comes from its own field, 7 here, and not from the one entry in the list.
    // Numbers are written in decimal, so 0x4302 appears as 17154, and event_number leads although
    // the timestamp is the struct's first member.
    EXPECT_EQ(to_json(DiagBuffer{{DiagEntry{"2024-01-15 10:30:45.123", "Event 0x4302", 0x4302, 0xFF, 1, 0xC700, "0000 00000000"}}, 7}).dump(),
              R"({"entry_count":7,"entries":[{"event_number":17154,"timestamp":"2024-01-15 10:30:45.123","event_text":"Event 0x4302",)"
              R"("priority":255,"ob_number":1,"data_id":50944,"additional_info":"0000 00000000"}]})");
    EXPECT_EQ(to_json(std::vector<BlockListEntry>{{"DB", 1, 0x22, "DB"}}).dump(),
              R"([{"block_type":"DB","block_number":1,"flags":34,"language":"DB"}])");
}

}  // namespace
