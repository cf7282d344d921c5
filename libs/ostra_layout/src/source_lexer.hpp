#pragma once
// Tokens of DB, type and FB sources, both the SCL-style and the statement-list
// form. Pure: any bytes give tokens or a line-numbered error. Tokens are made
// one at a time as the reader asks for them, so a reader that stops at the
// first error has looked no further, and the memory taken does not grow with
// the source's length.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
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

class Lexer {
public:
    explicit Lexer(std::string_view text);
    // The next token; End after the last one, and again on every call after it.
    std::expected<Token, ParseError> next();
    // The `//` comment of a line the lexer has passed, trimmed; empty when it has none.
    std::string comment(std::size_t line) const;
    // The line the lexer has reached.
    std::size_t line() const { return line_; }

private:
    std::string_view s_;
    std::size_t i_ = 0, line_ = 1;
    std::vector<std::pair<std::size_t, std::string_view>> comments_;  // by line, each not empty
};

}  // namespace ostra::layout
