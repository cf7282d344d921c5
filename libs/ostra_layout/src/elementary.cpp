/*
 * Maps type words to elementary types and gives the size and alignment by which the layout code
 * places members. The spelling table is searched in order after the word is put in upper case.
 * Size depends on the declared length just for the two string types, and alignment depends on the
 * type alone.
 */
#include "ostra/layout/elementary.hpp"

#include <string>

namespace ostra::layout {

using ostra::s7::S7DataType;

namespace {
struct Spelling {
    std::string_view word;  // upper case
    S7DataType::Value type;
};
// The spellings engineering tools write, the short forms of the classic sources among them.
constexpr Spelling kSpellings[] = {
    {"BOOL", S7DataType::Bool},           {"BYTE", S7DataType::Byte},
    {"WORD", S7DataType::Word},           {"DWORD", S7DataType::DWord},
    {"LWORD", S7DataType::LWord},         {"SINT", S7DataType::SInt},
    {"INT", S7DataType::Int},             {"DINT", S7DataType::DInt},
    {"LINT", S7DataType::LInt},           {"USINT", S7DataType::USInt},
    {"UINT", S7DataType::UInt},           {"UDINT", S7DataType::UDInt},
    {"ULINT", S7DataType::ULInt},         {"REAL", S7DataType::Real},
    {"LREAL", S7DataType::LReal},         {"CHAR", S7DataType::Char},
    {"WCHAR", S7DataType::WChar},         {"STRING", S7DataType::String},
    {"WSTRING", S7DataType::WString},     {"DATE", S7DataType::Date},
    {"TIME", S7DataType::Time},           {"TIME_OF_DAY", S7DataType::TimeOfDay},
    {"TOD", S7DataType::TimeOfDay},       {"DATE_AND_TIME", S7DataType::DateAndTime},
    {"DT", S7DataType::DateAndTime},      {"DTL", S7DataType::DTL},
    {"S5TIME", S7DataType::S5Time},       {"TIMER", S7DataType::Timer},
    {"COUNTER", S7DataType::Counter},     {"LTIME", S7DataType::LTime},
    {"LTIME_OF_DAY", S7DataType::LTimeOfDay}, {"LTOD", S7DataType::LTimeOfDay},
    {"LDATE_AND_TIME", S7DataType::LDateAndTime}, {"LDT", S7DataType::LDateAndTime},
};
}  // namespace

std::optional<S7DataType> elementary_type(std::string_view word) {
    std::string upper(word);
    for (auto& c : upper)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    // Several words may lead to one type, as TOD and TIME_OF_DAY do. The whole word has to match,
    // and one that is not in the table gives nullopt.
    for (const auto& s : kSpellings)
        if (s.word == upper) return S7DataType(s.type);
    return std::nullopt;
}

std::uint32_t elementary_bytes(const Elementary& e) {
    // A string takes a header besides its declared length: String[10] is 10 + 2 = 12 bytes, and
    // WString[10], with two bytes a character, is 2 * 10 + 4 = 24.
    if (e.type == S7DataType::String) return std::uint32_t(e.length) + 2;
    if (e.type == S7DataType::WString) return 2 * std::uint32_t(e.length) + 4;
    return std::uint32_t(e.type.element_size());
}

Alignment elementary_alignment(S7DataType type) {
    switch (type) {
        case S7DataType::Bool: return Alignment::Bit;
        case S7DataType::Byte:
        case S7DataType::Char:
        case S7DataType::SInt:
        case S7DataType::USInt: return Alignment::Byte;
        // Larger types, DWord and LReal among them, also start on a word and not on a multiple of
        // their own size.
        default: return Alignment::Word;
    }
}

}  // namespace ostra::layout
