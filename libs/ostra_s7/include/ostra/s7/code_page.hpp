#pragma once
// The single-byte code page a PLC keeps its String and Char characters in.
// Texts in the library are UTF-8; these convert at the PLC's edge.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ostra::s7 {

enum class CodePage : std::uint8_t {
    Windows1252,  // Western European: what classic projects are written in, and the default
    Windows1250,  // Central European
    Windows1251,  // Cyrillic
    Windows1253,  // Greek
    Windows1254,  // Turkish
    Windows1257,  // Baltic
    Latin1,       // ISO 8859-1: the byte is the code point
};

// "1252", "1250", ..., "latin1"
std::string_view code_page_name(CodePage page);
// The names above, also "cp1252", "windows-1252", "iso-8859-1"; case does not matter.
std::optional<CodePage> code_page_from_name(std::string_view name);
// Every name code_page_name gives, comma-separated, for help texts and errors.
std::string code_page_names();

// One byte per character of a UTF-8 text; a character the page cannot hold is
// refused with its name: "'ñ' has no place in code page 1250".
std::expected<std::string, std::string> encode_code_page(std::string_view utf8_text, CodePage page);
// Bytes to UTF-8; a byte the page leaves unassigned reads as U+FFFD.
std::string decode_code_page(std::span<const std::uint8_t> bytes, CodePage page);
std::string decode_code_page(std::string_view bytes, CodePage page);
// The UTF-8 text of one byte of the page.
std::string code_page_char(std::uint8_t byte, CodePage page);

}  // namespace ostra::s7
