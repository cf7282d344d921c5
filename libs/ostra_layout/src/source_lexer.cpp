/*
 * Cuts a source text into tokens on demand and remembers the line comments it passes, so that the
 * reader can fetch them by line number. Each call of next() goes on from the stored position and
 * line, skipping blanks and comments until a token, an error or the end is reached. Tokens and
 * comments are views, so the source text must outlive them.
 */
#include "source_lexer.hpp"

#include <algorithm>

namespace ostra::layout {

namespace {

bool is_word_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// What may follow the '#' of a typed literal: T#-1d_2h, DT#2020-01-01-12:00:00.5, 16#FF.
bool is_literal_char(char c) { return is_word_char(c) || c == '-' || c == '+' || c == ':' || c == '.' || c == '#'; }

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

}  // namespace

Lexer::Lexer(std::string_view text) : s_(text) {
    // Engineering tools write their sources with a UTF-8 byte order mark.
    if (s_.starts_with("\xEF\xBB\xBF")) i_ = 3;
}

std::string Lexer::comment(std::size_t line) const {
    // A binary search works because comments are appended in line order, and a line holds at most
    // one, as it runs to the line's end.
    auto it = std::lower_bound(comments_.begin(), comments_.end(), line, [](const auto& c, std::size_t l) { return c.first < l; });
    return it == comments_.end() || it->first != line ? std::string() : std::string(it->second);
}

std::expected<Token, ParseError> Lexer::next() {
    const std::string_view s = s_;
    // References to the members, so progress is kept between calls. An error leaves i at the start
    // of the bad token or comment.
    std::size_t& i = i_;
    std::size_t& line = line_;
    auto fail = [&](std::size_t at_line, std::string text) {
        return std::unexpected(ParseError{{}, at_line, std::move(text)});
    };
    while (i < s.size()) {
        const char c = s[i];
        if (c == '\n') {
            ++line;
            ++i;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
            ++i;
            continue;
        }
        if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
            const auto eol = s.find('\n', i);
            const auto stop = eol == std::string_view::npos ? s.size() : eol;
            // Views into the source, and only those with text: comments cost less than their own bytes.
            if (const auto text = trimmed(s.substr(i + 2, stop - i - 2)); !text.empty()) comments_.emplace_back(line, text);
            // Stops at the line break, not after it, so that the loop above counts the line.
            i = stop;
            continue;
        }
        if ((c == '(' || c == '/') && i + 1 < s.size() && s[i + 1] == '*') {
            const std::string_view close = c == '(' ? "*)" : "*/";
            const auto start_line = line;
            // The search starts after both opening characters, so the star in "(*)" cannot also
            // close the comment. The closer must match the opener's form.
            const auto stop = s.find(close, i + 2);
            if (stop == std::string_view::npos) return fail(start_line, "comment not closed");
            for (std::size_t k = i; k < stop; ++k)
                if (s[k] == '\n') ++line;
            i = stop + 2;
            continue;
        }
        Token t;
        t.line = line;
        t.begin = i;
        if (c == '"' || c == '\'') {
            std::size_t k = i + 1;
            // A '$' escapes the next character in a text; names have no escapes.
            while (k < s.size() && s[k] != c && s[k] != '\n') k += (c == '\'' && s[k] == '$' && k + 1 < s.size()) ? 2 : 1;
            if (k >= s.size() || s[k] != c)
                return fail(line, c == '"' ? "name not closed by '\"'" : "text not closed by \"'\"");
            t.kind = c == '"' ? TokenKind::Quoted : TokenKind::Text;
            // A name loses its quotes but a text keeps them, so 'TRUE' stays distinct from the
            // word TRUE. The offsets begin and end include the quotes in both cases.
            t.text = c == '"' ? s.substr(i + 1, k - i - 1) : s.substr(i, k + 1 - i);
            i = k + 1;
        } else if (is_word_char(c)) {
            std::size_t k = i;
            while (k < s.size() && is_word_char(s[k])) ++k;
            // A decimal fraction and exponent, but not the ".." of a range.
            if (is_digit(c)) {
                // The digit after the point is what separates 1.5 from 0..7, which gives the
                // tokens 0, ".." and 7.
                if (k + 1 < s.size() && s[k] == '.' && is_digit(s[k + 1])) {
                    ++k;
                    while (k < s.size() && is_word_char(s[k])) ++k;
                }
                // The word loop has already taken the e, so 1.5e+000 gets its sign and digits
                // here.
                if (k < s.size() && (s[k] == '+' || s[k] == '-') && (s[k - 1] == 'e' || s[k - 1] == 'E')) {
                    ++k;
                    while (k < s.size() && is_digit(s[k])) ++k;
                }
            }
            if (k < s.size() && s[k] == '#') {
                // A typed literal; a text after the '#' (STRING#'x') stays a token of its own.
                ++k;
                while (k < s.size() && is_literal_char(s[k])) ++k;
            }
            t.kind = TokenKind::Word;
            t.text = s.substr(i, k - i);
            i = k;
        } else {
            // Other bytes become symbols one at a time, so unexpected input is left for the reader
            // to report.
            std::size_t n = 1;
            if ((c == ':' && i + 1 < s.size() && s[i + 1] == '=') || (c == '.' && i + 1 < s.size() && s[i + 1] == '.')) n = 2;
            t.kind = TokenKind::Symbol;
            t.text = s.substr(i, n);
            i += n;
        }
        t.end = i;
        return t;
    }
    Token end;
    end.line = line;
    // The position stays at the end of the text, so further calls give End again.
    end.begin = end.end = s.size();
    return end;
}

}  // namespace ostra::layout
