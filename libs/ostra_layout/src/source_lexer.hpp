#pragma once
// Tokens of DB, type and FB sources, both the SCL-style and the statement-list
// form. Pure: any bytes give tokens or a line-numbered error.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ostra/layout/parse_error.hpp"

namespace ostra::layout {

enum class TokenKind : std::uint8_t {
    Word,    // identifier, keyword, number or typed literal (T#5s, 16#FF, 1.5e+000)
    Quoted,  // "a name" (the text holds it without the quotes)
    Text,    // 'a text' (the text holds it with its quotes, escapes as written)
    Symbol,  // := .. or any other single character
    End,     // after the last token
};

struct Token {
    TokenKind kind = TokenKind::End;
    std::string_view text;
    std::size_t line = 0;
    std::size_t begin = 0, end = 0;  // byte offsets into the source
};

struct Lexed {
    std::vector<Token> tokens;                    // ends with one End token
    std::map<std::size_t, std::string> comments;  // each line's `//` comment, trimmed
};

std::expected<Lexed, ParseError> lex_source(std::string_view text);

}  // namespace ostra::layout
