/*
 * Reads DB, type and FB sources into BlockDecl records by recursive descent, with roughly one
 * Reader method for each construct. run() picks a block by its keyword, and block() reads name,
 * header, declarations and, for a DB, the actual values. Members and types call each other for
 * nested structures. Methods look ahead with peek(), consume with next(), and hand the first error
 * up unchanged, with its line but no file name. Type names are recorded, not resolved, and values
 * stay as source text.
 */
#include "ostra/layout/source_reader.hpp"

#include <charconv>

#include "source_lexer.hpp"

namespace ostra::layout {

namespace {

using ostra::s7::S7DataType;

// Deeper nesting than any engineering tool allows; it bounds the reader's recursion.
constexpr int kMaxDepth = 32;

// Keywords compare without regard to ASCII case; other bytes must match exactly.
bool same_word(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = char(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = char(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

// The whole text must be a decimal number: an empty text, 5x, 16#FF and a value too large for 64
// bits give nullopt. Signs reach the reader as symbols of their own, so bound() handles them.
std::optional<std::int64_t> integer_of(std::string_view s) {
    std::int64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// Walks the token list with one position, pos_, which moves forward only. The list is not changed
// while reading, so a Token reference taken from peek() stays valid after next().
class Reader {
public:
    // text must be the very text the tokens were made from, because value_text() cuts it by their
    // byte offsets.
    Reader(std::string_view text, Lexed lexed) : text_(text), lexed_(std::move(lexed)) {}

    std::expected<std::vector<BlockDecl>, ParseError> run() {
        std::vector<BlockDecl> blocks;
        while (peek().kind != TokenKind::End) {
            const Token& t = peek();
            // Keywords are compared as whole words, so FUNCTION does not match FUNCTION_BLOCK and
            // the order of these tests is free.
            if (is("TYPE")) {
                auto b = block(BlockDecl::Kind::UserType, "END_TYPE");
                if (!b) return std::unexpected(b.error());
                blocks.push_back(std::move(*b));
            } else if (is("DATA_BLOCK")) {
                auto b = block(BlockDecl::Kind::DataBlock, "END_DATA_BLOCK");
                if (!b) return std::unexpected(b.error());
                blocks.push_back(std::move(*b));
            } else if (is("FUNCTION_BLOCK")) {
                auto b = block(BlockDecl::Kind::FunctionBlock, "END_FUNCTION_BLOCK");
                if (!b) return std::unexpected(b.error());
                blocks.push_back(std::move(*b));
            } else if (is("FUNCTION")) {
                // Functions and organization blocks declare no data that a DB can be built on, so
                // they are passed over unread.
                if (auto r = skip_to("END_FUNCTION"); !r) return std::unexpected(r.error());
            } else if (is("ORGANIZATION_BLOCK")) {
                if (auto r = skip_to("END_ORGANIZATION_BLOCK"); !r) return std::unexpected(r.error());
            } else {
                return fail(t, "expected TYPE, DATA_BLOCK or FUNCTION_BLOCK, found " + shown(t));
            }
        }
        return blocks;
    }

private:
    using Fail = std::unexpected<ParseError>;

    const Token& peek(std::size_t ahead = 0) const {
        const auto& ts = lexed_.tokens;
        // Looking past the end gives the last token, so lookahead needs no bounds test by the
        // caller. This requires a list that is not empty and ends in End.
        return ts[std::min(pos_ + ahead, ts.size() - 1)];
    }
    const Token& next() {
        const Token& t = peek();
        // The position stays on End, so loops must test for End themselves or they would not
        // finish.
        if (t.kind != TokenKind::End) ++pos_;
        return t;
    }
    bool is(std::string_view word, std::size_t ahead = 0) const {
        const Token& t = peek(ahead);
        // A quoted name has a different kind, so a member called "STRUCT" in quotes is not taken
        // for the keyword.
        return t.kind == TokenKind::Word && same_word(t.text, word);
    }
    bool is_symbol(std::string_view sym, std::size_t ahead = 0) const {
        const Token& t = peek(ahead);
        return t.kind == TokenKind::Symbol && t.text == sym;
    }
    static std::string shown(const Token& t) {
        switch (t.kind) {
            case TokenKind::End: return "the end of the file";
            case TokenKind::Quoted: return "\"" + std::string(t.text) + "\"";
            case TokenKind::Symbol: {
                // A control or non-ASCII byte would print as nothing or as garbage.
                const auto c = static_cast<unsigned char>(t.text[0]);
                // The two hex digits come from the high and low half of the byte: 0xC3 prints as
                // byte 0xC3.
                if (c < 0x20 || c >= 0x7F) {
                    static constexpr char kHex[] = "0123456789ABCDEF";
                    return std::string("byte 0x") + kHex[c >> 4] + kHex[c & 15];
                }
                return "'" + std::string(t.text) + "'";
            }
            default: return std::string(t.text);
        }
    }
    static Fail fail(const Token& t, std::string text) { return Fail(ParseError{{}, t.line, std::move(text)}); }
    std::expected<void, ParseError> expect_word(std::string_view word) {
        // The token is consumed only when it matches, so the error names the token that stands in
        // its place.
        if (!is(word)) return fail(peek(), "expected " + std::string(word) + ", found " + shown(peek()));
        next();
        return {};
    }
    std::expected<void, ParseError> expect_symbol(std::string_view sym) {
        if (!is_symbol(sym)) return fail(peek(), "expected '" + std::string(sym) + "', found " + shown(peek()));
        next();
        return {};
    }
    void skip_optional_semicolon() {
        if (is_symbol(";")) next();
    }
    std::expected<void, ParseError> skip_to(std::string_view end_word) {
        // The opening keyword is consumed here and its line kept, so a missing end is reported
        // with the line where the block began, not just the end of the file.
        const Token& first = next();
        while (peek().kind != TokenKind::End && !is(end_word)) next();
        if (!is(end_word)) return fail(peek(), std::string(end_word) + " missing for the block of line " + std::to_string(first.line));
        next();
        return {};
    }
    // The rest of the line, as TITLE = and the like carry free text.
    void skip_line(std::size_t line) {
        while (peek().kind != TokenKind::End && peek().line == line) next();
    }
    std::string comment_of(std::size_t line) const {
        auto it = lexed_.comments.find(line);
        return it == lexed_.comments.end() ? std::string() : it->second;
    }

    // A block's name: "Motor", DB 5, UDT 7, FB 3.
    std::expected<void, ParseError> block_name(BlockDecl& b) {
        const Token& t = peek();
        if (t.kind == TokenKind::Quoted) {
            b.name = std::string(t.text);
            b.quoted = true;
            next();
            return {};
        }
        if (t.kind == TokenKind::Word) {
            // "DB 5", and "DB5" as some exports write it.
            for (std::string_view prefix : {"DB", "UDT", "FB", "SFB"}) {
                std::string_view word = t.text;
                // The beginning of the word is compared, so DB5 and DB both pass for the prefix
                // DB. SFB4 does not match FB, since its first two letters are SF.
                if (word.size() < prefix.size() || !same_word(word.substr(0, prefix.size()), prefix)) continue;
                std::string_view digits = word.substr(prefix.size());
                // The number must stand on the same line, so a block named plainly DB does not
                // take a word from the next line.
                if (digits.empty() && peek(1).kind == TokenKind::Word && peek(1).line == t.line) {
                    digits = peek(1).text;
                    if (!integer_of(digits)) continue;
                    next();
                } else if (digits.empty() || !integer_of(digits)) {
                    // A word such as DB_Motor merely begins like a prefix; its rest is no number,
                    // so it ends up as a plain identifier below.
                    continue;
                }
                const auto n = integer_of(digits);
                // Checked on the 64-bit value before the cast, so DB 70000 is an error and does
                // not wrap to 4464.
                if (!n || *n < 0 || *n > 65535)
                    return fail(t, "block number " + std::string(digits) + " is out of range (0 to 65535)");
                // In the form "DB 5" the prefix was consumed above and this takes the number; in
                // the form DB5 it takes the single word.
                next();
                b.number = std::uint16_t(*n);
                std::string p(prefix);
                for (auto& c : p) c = char(c >= 'a' ? c - 'a' + 'A' : c);
                // One spelling for both forms, upper-case prefix, space, number, so that db5 and
                // DB 5 are the same name to the lookups that follow.
                b.name = p + " " + std::to_string(*n);
                return {};
            }
            // A plain identifier names the block in some exports.
            b.name = std::string(t.text);
            next();
            return {};
        }
        return fail(t, "expected the block's name, found " + shown(t));
    }

    // { S7_Optimized_Access := 'FALSE'; ... } on a block, { ExternalWritable := 'False' } on a member.
    std::expected<void, ParseError> attributes(std::optional<bool>* optimized, Member* member = nullptr) {
        const Token& open = next();
        // Attributes of no interest are skipped token by token, whatever their value looks like. A
        // '}' inside a text does not end the list, as a text is one token.
        while (peek().kind != TokenKind::End && !is_symbol("}")) {
            // Points at the optional that the current attribute sets. An attribute that is not
            // listed leaves its optional empty, which stays distinct from 'FALSE'.
            std::optional<bool>* flag = nullptr;
            if (optimized && is("S7_Optimized_Access")) flag = optimized;
            if (member && is("ExternalAccessible")) flag = &member->external_accessible;
            if (member && is("ExternalWritable")) flag = &member->external_writable;
            // Texts keep their quotes, hence the comparison with 'TRUE' in quotes. Any other text
            // counts as false.
            if (flag && is_symbol(":=", 1) && peek(2).kind == TokenKind::Text) {
                *flag = same_word(peek(2).text, "'TRUE'");
                next(), next(), next();
                continue;
            }
            next();
        }
        if (!is_symbol("}")) return fail(open, "'{' not closed by '}'");
        next();
        return {};
    }

    // The lines between a block's name and its declaration.
    std::expected<void, ParseError> header(BlockDecl& b) {
        // Takes header entries in any order and number, and returns without consuming at the first
        // token that is none of them. A block with no header therefore passes as well.
        for (;;) {
            const Token& t = peek();
            if (is_symbol("{")) {
                if (auto r = attributes(&b.optimized); !r) return r;
            } else if (is("TITLE") || is("AUTHOR") || is("FAMILY") || is("NAME") || is("VERSION")) {
                // Free text has no closing mark, so the line number of the tokens is what ends it.
                skip_line(t.line);
            } else if (is("KNOW_HOW_PROTECT") || is("NON_RETAIN") || is("RETAIN") || is("READ_ONLY") ||
                       is("UNLINKED") || is("CODE_VERSION1") || is("STANDARD") || is("DB_SPECIFIC")) {
                next();
                skip_optional_semicolon();
            } else {
                return {};
            }
        }
    }

    // Reads one block from its opening keyword to its end word. A type needs a STRUCT, a DB may
    // have a STRUCT or name an FB or type, and an FB gives the sections of its interface.
    std::expected<BlockDecl, ParseError> block(BlockDecl::Kind kind, std::string_view end_word) {
        BlockDecl b;
        b.kind = kind;
        b.line = next().line;
        if (auto r = block_name(b); !r) return Fail(r.error());
        if (auto r = header(b); !r) return Fail(r.error());
        // Only the interface of an FB matters for the data of its instances, so its code is
        // skipped up to the end word and not parsed.
        if (kind == BlockDecl::Kind::FunctionBlock) {
            if (auto r = interface(b); !r) return Fail(r.error());
            if (auto r = skip_to_end(end_word, b.line); !r) return Fail(r.error());
            return b;
        }
        if (is("STRUCT")) {
            auto s = struct_type(0);
            if (!s) return Fail(s.error());
            b.body = std::move(*s);
        } else if (kind == BlockDecl::Kind::DataBlock) {
            // Reached for an instance DB or a DB of a type; the name is kept for a later lookup,
            // as its declaration may come further on or in another file.
            auto named = named_type();
            if (!named) return Fail(named.error());
            b.body = std::move(*named);
            // The classic form names the FB or type on the first line, before TITLE and the like.
            if (auto r = header(b); !r) return Fail(r.error());
        } else {
            return fail(peek(), "expected STRUCT, found " + shown(peek()));
        }
        skip_optional_semicolon();
        if (kind == BlockDecl::Kind::DataBlock) {
            // BEGIN is required in a DB even when no value follows it; the list of actual values
            // may be empty.
            if (auto r = expect_word("BEGIN"); !r) return Fail(r.error());
            if (auto r = actual_values(b); !r) return Fail(r.error());
        }
        if (auto r = expect_word(end_word); !r) return Fail(r.error());
        skip_optional_semicolon();
        return b;
    }

    // Unlike skip_to(), this starts after the opening keyword was consumed, so the caller passes
    // the block's line for the message.
    std::expected<void, ParseError> skip_to_end(std::string_view end_word, std::size_t opened) {
        while (peek().kind != TokenKind::End && !is(end_word)) next();
        if (!is(end_word)) return fail(peek(), std::string(end_word) + " missing for the block of line " + std::to_string(opened));
        next();
        skip_optional_semicolon();
        return {};
    }

    // VAR_INPUT ... END_VAR and the like, up to BEGIN.
    std::expected<void, ParseError> interface(BlockDecl& b) {
        // Sections are read until a token opens none, which leaves BEGIN and the code to the
        // caller. The same kind of section may occur more than once and is recorded anew each
        // time, in source order.
        for (;;) {
            std::optional<Section> section;
            // Sections that are not kept are still read member by member, so an error in them is
            // reported and their END_VAR is found.
            bool keep = true;
            if (is("VAR_INPUT")) section = Section::Input;
            else if (is("VAR_OUTPUT")) section = Section::Output;
            else if (is("VAR_IN_OUT")) section = Section::InOut;
            else if (is("VAR")) section = Section::Static;
            else if (is("VAR_TEMP")) section = Section::Static, keep = false;
            else if (is_symbol("{")) {
                if (auto r = attributes(nullptr); !r) return r;
                continue;
            } else return {};
            const Token& open = next();
            // VAR CONSTANT holds no instance data; VAR RETAIN and the like do.
            if (is("CONSTANT") && peek().line == open.line) keep = false;
            // The line test keeps a member called Retain on the next line from being taken as a
            // qualifier of VAR.
            while (peek().line == open.line && peek().kind == TokenKind::Word && !is("END_VAR") &&
                   (is("CONSTANT") || is("RETAIN") || is("NON_RETAIN") || is("DB_SPECIFIC")))
                next();
            SectionDecl decl;
            decl.section = *section;
            while (!is("END_VAR")) {
                // Without this test an unclosed section would be reported as a missing member
                // name; here the error points at the section's first line.
                if (peek().kind == TokenKind::End) return fail(open, "END_VAR missing");
                auto m = member(0);
                if (!m) return std::unexpected(m.error());
                decl.members.push_back(std::move(*m));
            }
            next();
            skip_optional_semicolon();
            // Temporary and constant sections end here, so they take no place in the instance's
            // data.
            if (keep) b.sections.push_back(std::move(decl));
        }
    }

    std::expected<TypeSpec, ParseError> struct_type(int depth) {
        const Token& open = next();  // STRUCT
        TypeSpec spec;
        spec.kind = TypeSpec::Kind::Struct;
        while (!is("END_STRUCT")) {
            // These words cannot follow inside a STRUCT, so meeting one means that END_STRUCT is
            // missing. The error then names the opening line, not some later member.
            if (peek().kind == TokenKind::End || is("BEGIN") || is("END_TYPE") || is("END_DATA_BLOCK") || is("END_VAR"))
                return fail(peek(), "expected END_STRUCT for the STRUCT of line " + std::to_string(open.line) +
                                        ", found " + shown(peek()));
            // The depth grows with each nested STRUCT, and member() tests it. An empty STRUCT
            // skips this loop and gives no members.
            auto m = member(depth + 1);
            if (!m) return std::unexpected(m.error());
            spec.members.push_back(std::move(*m));
        }
        next();
        return spec;
    }

    // Reads one declaration such as Speed { ... } : Int := 5; with the attributes and the start
    // value optional.
    std::expected<Member, ParseError> member(int depth) {
        // The depth comes with the recursion through type_spec() and struct_type(), so this test
        // keeps deeply nested input from exhausting the stack.
        if (depth > kMaxDepth) return fail(peek(), "declarations nested too deeply");
        Member m;
        const Token& name = peek();
        if (name.kind != TokenKind::Word && name.kind != TokenKind::Quoted)
            return fail(name, "expected a member's name, found " + shown(name));
        next();
        m.name = std::string(name.text);
        m.line = name.line;
        if (is_symbol("{"))
            if (auto r = attributes(nullptr, &m); !r) return std::unexpected(r.error());
        if (auto r = expect_symbol(":"); !r) return std::unexpected(r.error());
        auto type = type_spec(depth);
        if (!type) return std::unexpected(type.error());
        m.type = std::move(*type);
        // The start value is kept as written; its fit with the type is not tested here.
        if (is_symbol(":=")) {
            next();
            auto v = value_text();
            if (!v) return std::unexpected(v.error());
            m.start = std::move(*v);
        }
        // The ';' may be left out after END_STRUCT. An array of STRUCT is of kind Array and still
        // needs it.
        if (m.type.kind != TypeSpec::Kind::Struct || is_symbol(";")) {
            if (auto r = expect_symbol(";"); !r) return std::unexpected(r.error());
        }
        // The comment is taken from the line of the member's name. For a STRUCT that is the
        // opening line, and for a value over several lines the first one.
        m.comment = comment_of(m.line);
        return m;
    }

    // The text up to the ';' that ends it, brackets balanced.
    std::expected<std::string, ParseError> value_text() {
        const Token& first = peek();
        int depth = 0;
        std::size_t end = first.begin;
        while (peek().kind != TokenKind::End) {
            // The ';' is left for the caller, which demands it or reports that it is missing. A
            // ';' inside a text does not count, as the text is one token.
            if (depth == 0 && is_symbol(";")) break;
            if (is_symbol("[") || is_symbol("(")) ++depth;
            // A closing bracket too many leaves the depth at 0, so the next ';' still ends the
            // value.
            if ((is_symbol("]") || is_symbol(")")) && depth > 0) --depth;
            end = next().end;
        }
        if (end == first.begin) return fail(first, "expected a value, found " + shown(first));
        // Cut from the source in one piece, so the spacing within [1, 2(0)] stays as written while
        // blanks before the ';' are left out.
        return std::string(text_.substr(first.begin, end - first.begin));
    }

    // Takes a quoted name, or a numbered one as UDT 7 or UDT7. A failure consumes nothing, so
    // type_spec() can give its own message for the same token.
    std::expected<TypeSpec, ParseError> named_type() {
        const Token& t = peek();
        TypeSpec spec;
        spec.kind = TypeSpec::Kind::Named;
        if (t.kind == TokenKind::Quoted) {
            spec.named = std::string(t.text);
            next();
            return spec;
        }
        if (t.kind == TokenKind::Word) {
            for (std::string_view prefix : {"UDT", "FB", "SFB"}) {
                std::string_view digits;
                std::size_t used = 1;
                // used counts the tokens the name takes: two for UDT 7, one for UDT7. They are
                // consumed only once the number has been checked.
                if (same_word(t.text, prefix) && peek(1).kind == TokenKind::Word) digits = peek(1).text, used = 2;
                else if (t.text.size() > prefix.size() && same_word(t.text.substr(0, prefix.size()), prefix))
                    digits = t.text.substr(prefix.size());
                const auto n = integer_of(digits);
                if (digits.empty() || !n) continue;
                if (*n < 0 || *n > 65535) return fail(t, "block number " + std::string(digits) + " is out of range (0 to 65535)");
                while (used--) next();
                std::string p(prefix);
                // Spelled as block_name() spells a declaration, so udt7 here finds a block
                // declared as UDT 7.
                spec.named = p + " " + std::to_string(*n);
                return spec;
            }
        }
        return fail(t, "expected STRUCT or a type's name, found " + shown(t));
    }

    // Reads one array bound. The sign is a token of its own, so -5 arrives as '-' and 5.
    std::expected<std::int32_t, ParseError> bound() {
        bool negative = false;
        if (is_symbol("-") || is_symbol("+")) negative = next().text == "-";
        const Token& t = peek();
        const auto n = t.kind == TokenKind::Word ? integer_of(t.text) : std::nullopt;
        if (!n) return fail(t, "expected an array bound, found " + shown(t));
        // The limit depends on the sign because the 16-bit range is not symmetric: 32768 is
        // allowed after '-' and refused without it.
        if (*n > (negative ? 32768 : 32767))
            return fail(t, "array bound " + std::string(negative ? "-" : "") + std::string(t.text) + " is out of range (-32768 to 32767)");
        next();
        return std::int32_t(negative ? -*n : *n);
    }

    // Tries STRUCT, then ARRAY, then the elementary types, then named types. The depth is handed
    // on so that arrays and structures count against the same limit.
    std::expected<TypeSpec, ParseError> type_spec(int depth) {
        if (depth > kMaxDepth) return fail(peek(), "declarations nested too deeply");
        const Token& t = peek();
        if (is("STRUCT")) return struct_type(depth);
        if (is("ARRAY")) {
            next();
            TypeSpec spec;
            spec.kind = TypeSpec::Kind::Array;
            if (auto r = expect_symbol("["); !r) return std::unexpected(r.error());
            for (;;) {
                auto lo = bound();
                if (!lo) return std::unexpected(lo.error());
                if (auto r = expect_symbol(".."); !r) return std::unexpected(r.error());
                auto hi = bound();
                if (!hi) return std::unexpected(hi.error());
                // Equal bounds pass and give one element, as in 3..3.
                if (*hi < *lo) return fail(t, "array bounds " + std::to_string(*lo) + ".." + std::to_string(*hi) + " are reversed");
                spec.dims.push_back({*lo, *hi});
                // Tested after the dimension was added, so the seventh one fails.
                if (spec.dims.size() > 6) return fail(t, "an array has at most 6 dimensions");
                if (is_symbol(",")) {
                    next();
                    continue;
                }
                break;
            }
            if (auto r = expect_symbol("]"); !r) return std::unexpected(r.error());
            if (auto r = expect_word("OF"); !r) return std::unexpected(r.error());
            auto element = type_spec(depth + 1);
            if (!element) return std::unexpected(element.error());
            // Several dimensions belong in one ARRAY[0..3, 0..7], so an element is never an array
            // itself and code that walks the type can rely on that. An array inside a STRUCT
            // element is allowed.
            if (element->kind == TypeSpec::Kind::Array) return fail(t, "an array of arrays is not allowed; give the array more dimensions");
            spec.element.push_back(std::move(*element));
            return spec;
        }
        if (t.kind == TokenKind::Word) {
            if (auto type = elementary_type(t.text)) {
                next();
                TypeSpec spec;
                spec.elementary.type = *type;
                if (type->is_text()) {
                    spec.elementary.length = kDefaultStringLength;
                    if (is_symbol("[")) {
                        next();
                        const Token& n = peek();
                        const auto len = n.kind == TokenKind::Word ? integer_of(n.text) : std::nullopt;
                        // The upper limit depends on the type, 254 for String and 16382 for the
                        // other text type, and both fit the 16-bit length. Without brackets the
                        // default length set above remains.
                        if (!len || *len < 0 || *len > (*type == S7DataType::String ? 254 : 16382))
                            return fail(n, "expected a string length (" + std::string(*type == S7DataType::String ? "0 to 254" : "0 to 16382") + "), found " + shown(n));
                        next();
                        spec.elementary.length = std::uint16_t(*len);
                        if (auto r = expect_symbol("]"); !r) return std::unexpected(r.error());
                    }
                }
                return spec;
            }
        }
        // For these words and for quoted names the message of named_type() is passed on, as it is
        // clear that a type name was meant.
        if (t.kind == TokenKind::Quoted || is("UDT") || is("FB") || is("SFB")) return named_type();
        if (t.kind == TokenKind::Word) {
            // Joined forms such as UDT7 get here. When named_type() refuses the word, its message
            // is replaced by one that names the unknown type.
            if (auto named = named_type()) return named;
            return fail(t, "unknown data type " + shown(t));
        }
        return fail(t, "expected a data type, found " + shown(t));
    }

    // `path := value;` lines up to END_DATA_BLOCK.
    std::expected<void, ParseError> actual_values(BlockDecl& b) {
        // Each pass reads one assignment, such as Motor.Speed[2] := 5; and keeps path, value and
        // line in source order. The paths are not checked against the declaration here.
        while (!is("END_DATA_BLOCK")) {
            const Token& first = peek();
            if (first.kind == TokenKind::End) return fail(first, "expected END_DATA_BLOCK, found the end of the file");
            ActualValue v;
            v.line = first.line;
            while (!is_symbol(":=")) {
                const Token& t = peek();
                // A ';' or the end word before ':=' means the assignment is incomplete; stopping
                // here keeps the path from running on into the next line.
                if (t.kind == TokenKind::End || is_symbol(";") || is("END_DATA_BLOCK"))
                    return fail(t, "expected ':=' after " + (v.path.empty() ? std::string("a member's name") : v.path) + ", found " + shown(t));
                // The path is joined without the blanks between its tokens. Quotes are put back,
                // so the dot in "a.b" stays apart from the dot between two members.
                if (t.kind == TokenKind::Quoted) v.path += "\"" + std::string(t.text) + "\"";
                else v.path += std::string(t.text);
                next();
            }
            if (v.path.empty()) return fail(first, "expected a member's name, found ':='");
            next();
            auto value = value_text();
            if (!value) return std::unexpected(value.error());
            v.value = std::move(*value);
            if (auto r = expect_symbol(";"); !r) return std::unexpected(r.error());
            b.actuals.push_back(std::move(v));
        }
        return {};
    }

    // A view, so the caller's text must live as long as the Reader; the declarations it returns
    // hold their own strings.
    std::string_view text_;
    Lexed lexed_;
    std::size_t pos_ = 0;
};

}  // namespace

// A text that cannot be split into tokens fails before a block is read. An empty text is no error
// and gives an empty list.
std::expected<std::vector<BlockDecl>, ParseError> read_source(std::string_view text) {
    auto lexed = lex_source(text);
    if (!lexed) return std::unexpected(lexed.error());
    return Reader(text, std::move(*lexed)).run();
}

}  // namespace ostra::layout
