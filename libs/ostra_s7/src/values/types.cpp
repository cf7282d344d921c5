#include "ostra/s7/types.hpp"

#include <cstdio>
#include <iterator>

#include <nlohmann/json.hpp>


namespace ostra::s7 {

namespace {
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}
}  // namespace

namespace {
struct TypeRow {
    std::string_view name;
    // Bytes of one element. For String and WString this is just the length header in front of the
    // characters, 2 and 4 bytes.
    std::size_t size;
    std::uint8_t item_ts;  // request item transport size
};
// Indexed by S7DataType::Value. Types without a transport size of their own travel as bytes.
constexpr TypeRow kTypes[] = {
    {"Bool", 1, 0x01},     {"Byte", 1, 0x02},      {"Word", 2, 0x04},        {"DWord", 4, 0x06},
    {"Real", 4, 0x08},     {"String", 2, 0x02},    {"SInt", 1, 0x02},        {"Int", 2, 0x02},
    {"DInt", 4, 0x02},     {"USInt", 1, 0x02},     {"UInt", 2, 0x02},        {"UDInt", 4, 0x02},
    {"LInt", 8, 0x02},     {"ULInt", 8, 0x02},     {"LWord", 8, 0x02},       {"LReal", 8, 0x02},
    {"Char", 1, 0x02},     {"WChar", 2, 0x02},     {"WString", 4, 0x02},     {"Date", 2, 0x02},
    {"Time", 4, 0x02},     {"TimeOfDay", 4, 0x02}, {"DateAndTime", 8, 0x02}, {"DTL", 12, 0x02},
    {"S5Time", 2, 0x02},   {"Timer", 2, 0x1D},     {"Counter", 2, 0x1C},     {"LTime", 8, 0x02},
    {"LTimeOfDay", 8, 0x02}, {"LDateAndTime", 8, 0x02},
};
// Catches a missing or extra row, but not two rows in the wrong order.
static_assert(std::size(kTypes) == S7DataType::kCount);
}  // namespace

// Only ASCII letters can lower-case into the accepted names, so ASCII folding
// gives the same answers as full Unicode lower-casing here.
std::optional<S7DataType> S7DataType::from_str_name(std::string_view text) {
    // Several spellings may share one type, for example int16 and uint16 both give Word. The names
    // must be lower case here, since the input is folded before the comparison.
    static constexpr struct { std::string_view name; Value type; } kNames[] = {
        {"bool", Bool}, {"bit", Bool}, {"byte", Byte}, {"uint8", Byte},
        {"word", Word}, {"int16", Word}, {"uint16", Word},
        {"dword", DWord}, {"int32", DWord}, {"uint32", DWord},
        {"real", Real}, {"float", Real}, {"float32", Real},
        {"string", String}, {"str", String},
        {"sint", SInt}, {"int8", SInt}, {"int", Int}, {"dint", DInt},
        {"usint", USInt}, {"uint", UInt}, {"udint", UDInt},
        {"lint", LInt}, {"int64", LInt}, {"ulint", ULInt}, {"uint64", ULInt}, {"lword", LWord},
        {"lreal", LReal}, {"float64", LReal},
        {"char", Char}, {"wchar", WChar}, {"wstring", WString},
        {"date", Date}, {"time", Time}, {"tod", TimeOfDay}, {"time_of_day", TimeOfDay}, {"timeofday", TimeOfDay},
        {"dt", DateAndTime}, {"date_and_time", DateAndTime}, {"dateandtime", DateAndTime}, {"dtl", DTL},
        {"s5time", S5Time}, {"timer", Timer}, {"counter", Counter},
        {"ltime", LTime}, {"ltod", LTimeOfDay}, {"ltime_of_day", LTimeOfDay}, {"ltimeofday", LTimeOfDay},
        {"ldt", LDateAndTime}, {"ldate_and_time", LDateAndTime}, {"ldateandtime", LDateAndTime},
    };
    const auto lower = ascii_lower(text);
    for (const auto& n : kNames)
        if (n.name == lower) return S7DataType(n.type);
    return std::nullopt;
}

std::optional<std::uint16_t> string_capacity(S7DataType t) {
    if (t == S7DataType::String) return 254;
    if (t == S7DataType::WString) return 16382;
    return std::nullopt;
}

std::string_view S7DataType::name() const { return kTypes[v_].name; }
std::size_t S7DataType::element_size() const { return kTypes[v_].size; }
std::uint8_t S7DataType::transport_size() const { return kTypes[v_].item_ts; }
std::uint16_t S7DataType::item_units() const {
    // A type that travels as bytes asks for as many units as it has bytes, so a DInt gives 4. A
    // type with its own transport size asks for one unit, so a Word gives 1.
    return kTypes[v_].item_ts == 0x02 ? static_cast<std::uint16_t>(kTypes[v_].size) : 1;
}

std::uint8_t area_code(S7Area area) {
    // Indexed by S7Area. area_from_code searches through this same table, so a code is written
    // down once.
    static constexpr std::uint8_t kCodes[] = {0x84, 0x81, 0x82, 0x83, 0x1D, 0x1C};
    return kCodes[static_cast<std::size_t>(area)];
}
std::optional<S7Area> area_from_code(std::uint8_t code) {
    // The loop ends at Counter, which must therefore stay the last area; one added after it would
    // not be found.
    for (int i = 0; i <= static_cast<int>(S7Area::Counter); ++i)
        if (area_code(static_cast<S7Area>(i)) == code) return static_cast<S7Area>(i);
    return std::nullopt;
}

// Upper-casing: besides ASCII, U+017F (long s) upper-cases to 'S' and can
// therefore spell SDB, SFC or SFB.
std::optional<BlockType> BlockType::from_str_name(std::string_view text) {
    std::string upper;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // The long s is the two bytes C5 BF in UTF-8. Both are consumed and one 'S' is added, and
        // a C5 at the very end of the text is copied as it is.
        if (c >= 'a' && c <= 'z') upper += char(c - 'a' + 'A');
        else if (static_cast<unsigned char>(c) == 0xC5 && i + 1 < text.size() &&
                 static_cast<unsigned char>(text[i + 1]) == 0xBF) {
            upper += 'S';
            ++i;
        } else upper += c;
    }
    static constexpr std::string_view kNames[] = {"OB", "FB", "FC", "DB", "SDB", "SFC", "SFB"};
    for (std::uint8_t i = 0; i < 7; ++i)
        if (kNames[i] == upper) return BlockType(static_cast<Value>(i));
    return std::nullopt;
}
std::string_view BlockType::name() const {
    static constexpr std::string_view kNames[] = {"OB", "FB", "FC", "DB", "SDB", "SFC", "SFB"};
    return kNames[v_];
}
std::string_view BlockType::address_code() const {
    // Codes are two characters of text, not byte values, and are indexed by Value.
    static constexpr std::string_view kCodes[] = {"0A", "0E", "0C", "05", "03", "0D", "0F"};
    return kCodes[v_];
}

std::string hex2(std::uint8_t b) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", b);
    return buf;
}
std::string hex4(std::uint16_t w) {
    // "0x", four digits and the terminator take 7 bytes, so the text is not cut.
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%04X", w);
    return buf;
}

}  // namespace ostra::s7
