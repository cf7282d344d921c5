#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <tuple>
#include <nlohmann/json.hpp>

#include "hex.hpp"
#include "ostra/s7/types.hpp"

using namespace ostra::s7;
using testing_support::from_hex;
using testing_support::to_hex;

namespace {

// The bytes a value encodes to, or the refusal.
std::string encoded(const S7Value& v, std::uint8_t bit = 0, std::uint16_t capacity = 1, CodePage page = CodePage::Windows1252) {
    const auto bytes = encode_value(v, bit, capacity, page);
    return bytes ? to_hex(*bytes) : "refused: " + bytes.error();
}

TEST(DataTypeNames, LookupIgnoresCaseAndKnowsAliases) {
    // The sized aliases are not uniform: INT16 and Int32 mean the unsigned Word and DWord, while
    // int8 and Int64 mean the signed SInt and LInt. Plain INT is the signed type. Blanks are not
    // trimmed, so a leading space makes a name unknown.
    const std::pair<const char*, std::optional<S7DataType>> cases[] = {
        {"Bool", S7DataType::Bool},   {"BIT", S7DataType::Bool},     {"uint8", S7DataType::Byte},
        {"INT16", S7DataType::Word},  {"uint16", S7DataType::Word},  {"Int32", S7DataType::DWord},
        {"Float32", S7DataType::Real}, {"float", S7DataType::Real},  {"str", S7DataType::String},
        {"double", std::nullopt},     {" real", std::nullopt},       {"", std::nullopt},
        {"INT", S7DataType::Int},     {"int8", S7DataType::SInt},    {"Int64", S7DataType::LInt},
        {"uint64", S7DataType::ULInt}, {"float64", S7DataType::LReal}, {"TOD", S7DataType::TimeOfDay},
        {"time_of_day", S7DataType::TimeOfDay}, {"DT", S7DataType::DateAndTime}, {"s5time", S7DataType::S5Time},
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
    // Matters only for Bool, where it picks the bit within the byte; the other rows pass 0.
    std::uint8_t bit;
    const char* hex;
};

// A bit number is taken modulo 8: 9 becomes bit 1, which is 02. Numbers go out high byte first, so
// 1234 is 04 d2. The string has two bytes before its characters, the second being its length.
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
        EXPECT_EQ(encoded(e.value, e.bit), testing_support::normalize_hex(e.hex));
    }
}

TEST(ValueEncoding, DecodesAndToleratesShortItems) {
    EXPECT_EQ(decode_value(from_hex("12 34"), S7DataType::Word, 0), S7Value::word(0x1234));
    EXPECT_EQ(decode_value(from_hex("12 34"), S7DataType::Byte, 0), S7Value::byte(0x12));
    EXPECT_EQ(decode_value(from_hex("12"), S7DataType::Word, 0), S7Value::word(0));
    EXPECT_EQ(decode_value(from_hex("08"), S7DataType::Bool, 3), S7Value::boolean(true));
    EXPECT_EQ(decode_value(from_hex(""), S7DataType::Bool, 0), S7Value::boolean(false));
    EXPECT_EQ(decode_value(from_hex("44 b5 50 00"), S7DataType::Real, 0), S7Value::real(1450.5f));
    EXPECT_EQ(decode_value(from_hex("14 05 68 65 6c 6c 6f"), S7DataType::String, 0), S7Value::string("hello"));
    EXPECT_EQ(decode_value(from_hex("14 09 68 65"), S7DataType::String, 0), S7Value::string(""));
    // Characters are Windows-1252 bytes; one the page leaves unassigned shows as U+FFFD.
    EXPECT_EQ(decode_value(from_hex("14 03 ff 41 81"), S7DataType::String, 0), S7Value::string("\xC3\xBF" "A" "\xEF\xBF\xBD"));
}

// String and Char characters are one byte each in the PLC's code page; the length counts characters.
TEST(CodePages, TextsTravelOneBytePerCharacterInThePlcsPage) {
    const std::tuple<CodePage, S7Value, const char*> cases[] = {
        {CodePage::Windows1252, S7Value::string("Gr\xC3\xBC\xC3\x9F" "e"), "0a 05 47 72 fc df 65"},
        {CodePage::Windows1252, S7Value::string("\xE2\x82\xAC" "5"), "0a 02 80 35"},
        {CodePage::Latin1, S7Value::string("\xE2\x82\xAC"), "refused: '\xE2\x82\xAC' has no place in code page latin1"},
        {CodePage::Windows1250, S7Value::string("\xC5\x91"), "0a 01 f5"},
        {CodePage::Windows1250, S7Value::string("a\xC3\xB1"), "refused: '\xC3\xB1' has no place in code page 1250"},
        {CodePage::Windows1251, S7Value::of(S7DataType::Char, "\xD0\x96"), "c6"},
        {CodePage::Windows1252, S7Value::string("\xF0\x9F\x98\x80"), "refused: '\xF0\x9F\x98\x80' has no place in code page 1252"},
        {CodePage::Windows1252, S7Value::string(std::string(255, 'x')), "refused: text of 255 characters is longer than an S7 String can hold (254)"},
        // WString stays UTF-16 whatever the page.
        {CodePage::Windows1250, S7Value::of(S7DataType::WString, "\xC3\xB1"), "00 0a 00 01 00 f1"},
    };
    for (const auto& [page, value, hex] : cases) {
        SCOPED_TRACE(std::string(code_page_name(page)) + " " + std::get<std::string>(value.v));
        const std::string want = std::string_view(hex).starts_with("refused") ? hex : testing_support::normalize_hex(hex);
        EXPECT_EQ(encoded(value, 0, 10, page), want);
        if (want.starts_with("refused")) continue;
        EXPECT_EQ(decode_value(from_hex(hex), value.type(), 0, page), value);
    }
    const std::pair<const char*, std::optional<CodePage>> names[] = {
        {"1252", CodePage::Windows1252}, {"CP1250", CodePage::Windows1250}, {"windows-1251", CodePage::Windows1251},
        {"Latin1", CodePage::Latin1},    {"ISO-8859-1", CodePage::Latin1},   {"utf-8", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& [name, page] : names) EXPECT_EQ(code_page_from_name(name), page) << name;
}

TEST(ValueJson, BarePayloadsAndShortestReals) {
    // A float must not simply be widened to double, or 1.1f would print as 1.10000002384185791.
    // JSON has no NaN or infinity, so both become null. A byte that is not valid UTF-8 has to be
    // replaced before dump(), which by default throws on it.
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
    // An empty optional also reads as null, so null alone does not tell a missing value from a
    // NaN.
    EXPECT_EQ(to_json_value(std::optional<S7Value>{}).dump(), "null");
}

TEST(ValueJson, RealsReadBackAsTheSameFloat) {
    for (float f : {0.1f, 3.14159265f, 1e38f, -2.5e-38f, 123456.789f, 0.3f}) {
        const auto text = to_json_value(S7Value::real(f)).dump();
        // Parsed with strtof and compared exactly, since the printed text must have enough digits
        // to identify the one float it came from.
        EXPECT_EQ(std::strtof(text.c_str(), nullptr), f) << text;
    }
}

// Bytes as a PLC holds them and the JSON form they read as; writing the JSON
// form gives the same bytes back (`both_ways`), unless the form is null.
struct Form {
    S7DataType type;
    const char* hex;
    const char* json;
};
// Whole numbers up to 2^53 (9007199254740992) are JSON numbers; larger ones become strings,
// because a reader that uses doubles would lose digits. Date counts days from 1990-01-01,
// TimeOfDay counts milliseconds. In S5Time and Timer the first nibble picks a step of 10 ms, 100
// ms, 1 s or 10 s and three BCD digits count the steps: 21 23 is 123 x 1 s = 123000 ms, and 12 50
// is 250 x 100 ms = 25000.
const Form kForms[] = {
    {S7DataType::SInt, "80", "-128"},
    {S7DataType::Int, "ff fb", "-5"},
    {S7DataType::DInt, "ff ff ff fe", "-2"},
    {S7DataType::USInt, "c8", "200"},
    {S7DataType::UInt, "ff ff", "65535"},
    {S7DataType::UDInt, "ff ff ff ff", "4294967295"},
    {S7DataType::LInt, "ff ff ff ff ff ff ff ff", "-1"},
    {S7DataType::LInt, "00 20 00 00 00 00 00 00", "9007199254740992"},
    {S7DataType::LInt, "00 20 00 00 00 00 00 01", "\"9007199254740993\""},
    {S7DataType::LInt, "80 00 00 00 00 00 00 00", "\"-9223372036854775808\""},
    {S7DataType::ULInt, "ff ff ff ff ff ff ff ff", "\"18446744073709551615\""},
    {S7DataType::LWord, "00 00 00 00 00 00 00 2a", "42"},
    {S7DataType::LReal, "3f b9 99 99 99 99 99 9a", "0.1"},
    {S7DataType::LReal, "40 09 21 fb 54 44 2d 18", "3.141592653589793"},
    {S7DataType::LReal, "7f f0 00 00 00 00 00 00", "null"},
    {S7DataType::Char, "41", "\"A\""},
    {S7DataType::Char, "e9", "\"\u00e9\""},
    {S7DataType::WChar, "20 ac", "\"\u20ac\""},
    {S7DataType::Date, "00 00", "\"1990-01-01\""},
    {S7DataType::Date, "30 cc", "\"2024-03-15\""},
    {S7DataType::Time, "ff ff ff 9c", "-100"},
    {S7DataType::TimeOfDay, "00 01 5f 90", "\"00:01:30.000\""},
    {S7DataType::TimeOfDay, "05 26 5b ff", "\"23:59:59.999\""},
    {S7DataType::DateAndTime, "24 03 15 13 45 30 12 36", "\"2024-03-15T13:45:30.123\""},
    {S7DataType::DateAndTime, "95 12 31 23 59 59 99 91", "\"1995-12-31T23:59:59.999\""},
    {S7DataType::DTL, "07 e8 03 0f 06 0d 2d 1e 07 5b cd 15", "\"2024-03-15T13:45:30.123456789\""},
    {S7DataType::S5Time, "21 23", "123000"},
    {S7DataType::S5Time, "00 05", "50"},
    {S7DataType::S5Time, "39 99", "9990000"},
    {S7DataType::Timer, "12 50", "25000"},
    {S7DataType::Counter, "00 42", "42"},
    {S7DataType::Counter, "09 99", "999"},
    {S7DataType::LTime, "ff ff ff ff ff ff ff 9c", "-100"},
    {S7DataType::LTimeOfDay, "00 00 00 14 f4 6b 04 00", "\"00:01:30.000000000\""},
    {S7DataType::LDateAndTime, "00 00 00 00 3b 9a ca 01", "\"1970-01-01T00:00:01.000000001\""},
};

TEST(ValueForms, EveryTypeReadsAsItsJsonFormAndWritesBackTheSameBytes) {
    for (const auto& f : kForms) {
        SCOPED_TRACE(std::string(f.type.name()) + " " + f.hex);
        const auto decoded = decode_value(from_hex(f.hex), f.type, 0);
        ASSERT_TRUE(decoded) << decoded.error();
        const auto& value = *decoded;
        EXPECT_EQ(value.type(), f.type);
        EXPECT_EQ(to_json_value(value).dump(), f.json);
        const auto json = Json::parse(f.json);
        if (json.is_null()) continue;
        auto input = value_from_json(f.type, json);
        ASSERT_TRUE(input) << input.error();
        EXPECT_EQ(encoded(*input), testing_support::normalize_hex(f.hex));
    }
}

// Bytes that hold no date or time are refused with the reason, never shown as a date.
TEST(ValueForms, DateBytesThatHoldNoDateAreRefused) {
    const std::tuple<S7DataType, const char*, const char*> cases[] = {
        {S7DataType::DateAndTime, "24 03 3a 13 45 30 12 36", "not a DateAndTime: the day byte 0x3A is not BCD"},
        {S7DataType::DateAndTime, "24 13 15 13 45 30 12 36", "not a DateAndTime: the month 13 is out of range"},
        {S7DataType::DateAndTime, "00 00 00 00 00 00 00 00", "not a DateAndTime: the month 0 is out of range"},
        {S7DataType::DTL, "07 e8 03 0f 06 19 2d 1e 00 00 00 00", "not a DTL: the hour 25 is out of range"},
        {S7DataType::TimeOfDay, "05 26 5c 00", "not a TimeOfDay: the hour 24 is out of range"},
        {S7DataType::LTimeOfDay, "00 00 4e 94 91 4f 00 00", "not a LTimeOfDay: the hour 24 is out of range"},
    };
    for (const auto& [type, hex, reason] : cases) {
        SCOPED_TRACE(hex);
        const auto v = decode_value(from_hex(hex), type, 0);
        ASSERT_FALSE(v) << to_json_value(*v).dump();
        EXPECT_EQ(v.error(), reason);
    }
}

// The encoder writes a value exactly or refuses it: it never falls back to a first date or a zero.
TEST(ValueEncoding, RefusesWhatTheTypeCannotHoldExactly) {
    const std::pair<S7Value, const char*> cases[] = {
        {S7Value::of(S7DataType::DateAndTime, "not a date"),
         "'not a date' is not a DateAndTime (YYYY-MM-DDThh:mm:ss.mmm, 1990 to 2089)"},
        {S7Value::of(S7DataType::Date, "2024-02-30"), "'2024-02-30' is not a Date (YYYY-MM-DD, 1990-01-01 to 2169-06-06)"},
        {S7Value::of(S7DataType::DTL, "1969-12-31T23:59:59"),
         "'1969-12-31T23:59:59' is not a DTL (YYYY-MM-DDThh:mm:ss.nnnnnnnnn, 1970 to 2262)"},
        {S7Value::of(S7DataType::TimeOfDay, ""), "'' is not a TimeOfDay (hh:mm:ss.mmm)"},
        {S7Value::of(S7DataType::Timer, std::int64_t(99'999'999)), "99999999 is out of range for Timer (0 to 9990000)"},
        {S7Value::of(S7DataType::S5Time, std::int64_t(-10)), "-10 is out of range for S5Time (0 to 9990000)"},
        {S7Value::of(S7DataType::S5Time, std::int64_t(1234)), "1234 ms is no step of the S5Time's time base (the nearest is 1230 ms)"},
        {S7Value::of(S7DataType::Counter, std::int64_t(1000)), "1000 is out of range for Counter (0 to 999)"},
        {S7Value::of(S7DataType::Int, std::int64_t(70000)), "70000 is out of range for Int (-32768 to 32767)"},
        {S7Value::of(S7DataType::ULInt, std::int64_t(-1)), "-1 is out of range for ULInt (0 to 18446744073709551615)"},
        {S7Value::of(S7DataType::Word, std::uint8_t(5)), "a value of 1 bytes is no Word"},
        {S7Value::of(S7DataType::Real, 1.5), "a value of 8 bytes is no Real"},
        {S7Value::of(S7DataType::Int, "12"), "a text is no value of Int"},
        {S7Value::of(S7DataType::WChar, "ab"), "'ab' is not one character for WChar"},
    };
    for (const auto& [value, reason] : cases) {
        SCOPED_TRACE(reason);
        EXPECT_EQ(encoded(value), std::string("refused: ") + reason);
    }
}

// A digit nibble above 9 holds no count or time: refused as a DATE_AND_TIME with one is.
TEST(ValueForms, BcdWordsWithAWrongDigitAreRefused) {
    const std::tuple<S7DataType, const char*, const char*> cases[] = {
        {S7DataType::Counter, "0f ff", "not a Counter: the word 0x0FFF is not BCD"},
        {S7DataType::Timer, "0a bc", "not a Timer: the word 0x0ABC is not BCD"},
        {S7DataType::S5Time, "20 9a", "not a S5Time: the word 0x209A is not BCD"},
        {S7DataType::S5Time, "2a 00", "not a S5Time: the word 0x2A00 is not BCD"},
    };
    for (const auto& [type, hex, reason] : cases) {
        SCOPED_TRACE(hex);
        const auto v = decode_value(from_hex(hex), type, 0);
        ASSERT_FALSE(v) << to_json_value(*v).dump();
        EXPECT_EQ(v.error(), reason);
    }
}

TEST(ValueForms, WideStringsCarryCharacterCountsAndUtf16) {
    const auto v = decode_value(from_hex("00 0a 00 03 00 68 d8 3d de 00"), S7DataType::WString, 0).value();
    EXPECT_EQ(to_json_value(v).dump(), "\"h\xF0\x9F\x98\x80\"");
    EXPECT_EQ(encoded(v, 0, 10), testing_support::normalize_hex("00 0a 00 03 00 68 d8 3d de 00"));
}

// What a typed value becomes, or why it is refused. `hex` empty: refused with `result`.
struct Conversion {
    S7DataType type;
    const char* json;
    // Serves as the switch too: the loop expects a conversion when it has text and a refusal when
    // it is empty.
    const char* hex;
    const char* refusal;
};
const Conversion kConversions[] = {
    {S7DataType::Word, "70000", "", "70000 is out of range for Word (0 to 65535)"},
    {S7DataType::Word, "-5", "", "-5 is out of range for Word (0 to 65535)"},
    {S7DataType::Word, "\"70000\"", "", "70000 is out of range for Word (0 to 65535)"},
    {S7DataType::Word, "\" 1234 \"", "04 d2", ""},
    // A fraction is refused, never rounded; a whole number written with one is taken.
    {S7DataType::Byte, "254.5", "", "254.5 is not a whole number for Byte"},
    {S7DataType::Int, "\"1.5\"", "", "1.5 is not a whole number for Int"},
    {S7DataType::Int, "-2.0", "ff fe", ""},
    {S7DataType::Byte, "256.0", "", "256.0 is out of range for Byte (0 to 255)"},
    // What the page shows in hex, binary and octal reads back; a pattern's top bit is a signed type's sign.
    {S7DataType::Word, "\"16#00FF\"", "00 ff", ""},
    {S7DataType::Int, "\"16#FFFF\"", "ff ff", ""},
    {S7DataType::Int, "\"-16#10\"", "ff f0", ""},
    {S7DataType::UInt, "\"16#ffff\"", "ff ff", ""},
    {S7DataType::Byte, "\"2#1010_0101\"", "a5", ""},
    {S7DataType::Byte, "\"8#17\"", "0f", ""},
    {S7DataType::DWord, "\"DW#16#DEAD_BEEF\"", "de ad be ef", ""},
    {S7DataType::LInt, "\"16#FFFFFFFFFFFFFFFF\"", "ff ff ff ff ff ff ff ff", ""},
    {S7DataType::Word, "\"16#1_0000\"", "", "16#1_0000 is out of range for Word (0 to 65535)"},
    {S7DataType::Int, "\"16#1_0000\"", "", "16#1_0000 is out of range for Int (-32768 to 32767)"},
    {S7DataType::Word, "\"16#GG\"", "", "'16#GG' is not a base-16 number"},
    {S7DataType::Byte, "\"2#1__0\"", "", "'2#1__0' is not a base-2 number"},
    {S7DataType::Word, "\"16#\"", "", "'16#' is not a base-16 number"},
    {S7DataType::LWord, "\"16#1_0000_0000_0000_0000\"", "", "'16#1_0000_0000_0000_0000' has more than 64 bits"},
    // Durations as IEC text and as the page shows them.
    {S7DataType::Time, "\"T#1h2m3s4ms\"", "00 38 ce fc", ""},
    {S7DataType::Time, "\"t#-5s\"", "ff ff ec 78", ""},
    {S7DataType::Time, "\"TIME#1.5s\"", "00 00 05 dc", ""},
    {S7DataType::Time, "\"5000 ms (T#5s)\"", "00 00 13 88", ""},
    {S7DataType::Time, "\"250 ms\"", "00 00 00 fa", ""},
    {S7DataType::S5Time, "\"S5T#2s\"", "02 00", ""},
    // An LTime counts nanoseconds: its IEC text reads to the nanosecond.
    {S7DataType::LTime, "\"LT#1d2h\"", "00 00 55 20 f2 c0 40 00", ""},
    {S7DataType::LTime, "\"LT#5us\"", "00 00 00 00 00 00 13 88", ""},
    {S7DataType::LTime, "\"LTIME#-1.5ms\"", "ff ff ff ff ff e9 1c a0", ""},
    {S7DataType::Time, "\"T#1us\"", "", "T#1us is not a whole number of milliseconds for Time"},
    {S7DataType::Time, "\"T#3s1m\"", "", "'T#3s1m' is not a duration (such as T#1h2m3s4ms)"},
    {S7DataType::Time, "\"T#1.5m2s\"", "", "'T#1.5m2s' is not a duration (such as T#1h2m3s4ms)"},
    {S7DataType::Time, "\"T#25d\"", "", "T#25d is out of range for Time (-2147483648 to 2147483647)"},
    {S7DataType::Int, "-32768", "80 00", ""},
    {S7DataType::Int, "32768", "", "32768 is out of range for Int (-32768 to 32767)"},
    {S7DataType::SInt, "\"-129\"", "", "-129 is out of range for SInt (-128 to 127)"},
    {S7DataType::DInt, "\"1e3\"", "00 00 03 e8", ""},
    {S7DataType::LInt, "\"9223372036854775807\"", "7f ff ff ff ff ff ff ff", ""},
    {S7DataType::LInt, "\"-9223372036854775809\"", "",
     "-9223372036854775809 is out of range for LInt (-9223372036854775808 to 9223372036854775807)"},
    {S7DataType::ULInt, "18446744073709551615", "ff ff ff ff ff ff ff ff", ""},
    {S7DataType::ULInt, "-1", "", "-1 is out of range for ULInt (0 to 18446744073709551615)"},
    {S7DataType::Real, "\"12,5\"", "", "'12,5' is not a number"},
    {S7DataType::Real, "\"abc\"", "", "'abc' is not a number"},
    {S7DataType::Real, "\"\"", "", "'' is not a number"},
    {S7DataType::Real, "0.1", "3d cc cc cd", ""},
    {S7DataType::Real, "1e39", "", "1e+39 is out of range for Real (-3.4028235e+38 to 3.4028235e+38)"},
    {S7DataType::LReal, "\"1e400\"", "", "1e400 is out of range for LReal (-1.7976931348623157e+308 to 1.7976931348623157e+308)"},
    {S7DataType::Word, "null", "", "null is not a number for Word"},
    {S7DataType::Real, "[1]", "", "[1] is not a number for Real"},
    {S7DataType::DInt, "{\"a\":1}", "", "{\"a\":1} is not a number for DInt"},
    {S7DataType::Word, "true", "", "true is not a number for Word"},
    {S7DataType::Bool, "\"TRUE\"", "01", ""},
    {S7DataType::Bool, "\"False\"", "00", ""},
    {S7DataType::Bool, "\"1\"", "01", ""},
    {S7DataType::Bool, "0", "00", ""},
    {S7DataType::Bool, "\"yes\"", "", "'yes' is not a value for Bool (true, false, 1 or 0)"},
    {S7DataType::Bool, "2", "", "2 is not a value for Bool (true, false, 1 or 0)"},
    {S7DataType::Bool, "null", "", "null is not a value for Bool (true, false, 1 or 0)"},
    {S7DataType::String, "12", "01 02 31 32", ""},
    {S7DataType::Char, "\"ab\"", "", "'ab' is not one character for Char (a character of the PLC's code page)"},
    {S7DataType::Char, "\"\u20ac\"", "80", ""},
    {S7DataType::Char, "\"\u0151\"", "", "refused: '\xC5\x91' has no place in code page 1252"},
    {S7DataType::WChar, "65", "", "65 is not one character for WChar (a character of the Basic Multilingual Plane)"},
    {S7DataType::Date, "\"2024-02-30\"", "", "'2024-02-30' is not a Date (YYYY-MM-DD, 1990-01-01 to 2169-06-06)"},
    {S7DataType::Date, "\"2169-06-06\"", "ff ff", ""},
    {S7DataType::TimeOfDay, "\"24:00:00\"", "", "'24:00:00' is not a TimeOfDay (hh:mm:ss.mmm)"},
    {S7DataType::TimeOfDay, "\"00:00:01.5\"", "00 00 05 dc", ""},
    {S7DataType::DateAndTime, "\"2090-01-01T00:00:00\"", "", "'2090-01-01T00:00:00' is not a DateAndTime (YYYY-MM-DDThh:mm:ss.mmm, 1990 to 2089)"},
    {S7DataType::S5Time, "1234", "01 23", ""},
    {S7DataType::S5Time, "9990001", "", "9990001 is out of range for S5Time (0 to 9990000)"},
    {S7DataType::Counter, "1000", "", "1000 is out of range for Counter (0 to 999)"},
    {S7DataType::Time, "\"-2147483649\"", "", "-2147483649 is out of range for Time (-2147483648 to 2147483647)"},
    // The IEC forms of dates and times, as a program writes them.
    {S7DataType::Date, "\"D#2024-02-29\"", "30 bd", ""},
    {S7DataType::Date, "\"date#2024-02-29\"", "30 bd", ""},
    {S7DataType::Date, "\"D#2023-02-29\"", "", "'D#2023-02-29' is not a Date (YYYY-MM-DD, 1990-01-01 to 2169-06-06)"},
    {S7DataType::Date, "\"TOD#12:00:00\"", "", "'TOD#12:00:00' is not a Date (YYYY-MM-DD, 1990-01-01 to 2169-06-06)"},
    {S7DataType::TimeOfDay, "\"TOD#23:59:59.999\"", "05 26 5b ff", ""},
    {S7DataType::TimeOfDay, "\"TIME_OF_DAY#00:00:01\"", "00 00 03 e8", ""},
    {S7DataType::DateAndTime, "\"DT#2024-12-31-23:59:58.123\"", "24 12 31 23 59 58 12 33", ""},
    {S7DataType::DTL, "\"DTL#2024-03-15-13:45:30.123456789\"", "07 e8 03 0f 06 0d 2d 1e 07 5b cd 15", ""},
    {S7DataType::LTimeOfDay, "\"LTOD#00:01:30\"", "00 00 00 14 f4 6b 04 00", ""},
    {S7DataType::LDateAndTime, "\"LDT#1970-01-01-00:00:01.000000001\"", "00 00 00 00 3b 9a ca 01", ""},
};

TEST(ValueInput, ConvertsExactlyOrRefusesWithTheReason) {
    for (const auto& c : kConversions) {
        SCOPED_TRACE(std::string(c.type.name()) + " " + c.json);
        auto v = value_from_json(c.type, Json::parse(c.json));
        if (*c.hex || std::string_view(c.refusal).starts_with("refused: ")) {
            ASSERT_TRUE(v) << v.error();
            EXPECT_EQ(encoded(*v), *c.hex ? testing_support::normalize_hex(c.hex) : c.refusal);
        } else {
            ASSERT_FALSE(v) << encoded(*v);
            EXPECT_EQ(v.error(), c.refusal);
        }
    }
}

// The dumps are compared as text, so a reordered key fails even when the content is the same. The
// round trip in the record tests would not notice that.
TEST(ResultRecords, KeepTheirKeyOrder) {
    EXPECT_EQ(to_json(CpuInfo{"a", "b", "c", "d", "e", "f", "g", "h", "i"}).dump(),
              R"({"module_type":"a","serial_number":"b","as_name":"c","module_name":"d","firmware_version":"e",)"
              R"("order_number":"f","plant_id":"g","copyright":"h","memory_card_serial":"i"})");
    // The JSON order is not the struct's order: event_number comes first, ahead of timestamp.
    // Numbers given here in hex are written in decimal, so 0x4302 appears as 17154. entry_count
    // stays 7 with a single entry, since it is the stored field and not the array's size.
    EXPECT_EQ(to_json(DiagBuffer{{DiagEntry{"2024-01-15 10:30:45.123", "Event 0x4302", 0x4302, 0xFF, 1, 0xC700, "0000 00000000"}}, 7}).dump(),
              R"({"entry_count":7,"entries":[{"event_number":17154,"timestamp":"2024-01-15 10:30:45.123","event_text":"Event 0x4302",)"
              R"("priority":255,"ob_number":1,"data_id":50944,"additional_info":"0000 00000000"}]})");
    // A vector of records becomes a bare array with no wrapping object, and 0x22 is written as 34.
    EXPECT_EQ(to_json(std::vector<BlockListEntry>{{"DB", 1, 0x22, "DB"}}).dump(),
              R"([{"block_type":"DB","block_number":1,"flags":34,"language":"DB"}])");
}

}  // namespace
