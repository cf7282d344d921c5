/*
 * Turns XML text into a stream of events that a caller pulls one at a time with next(). The reader
 * keeps a cursor and a line counter that move together, and a stack of open element names against
 * which end tags are checked. Plain text and attribute values pass through decode() to resolve
 * entities, while CDATA is copied as it stands. A self-closing tag needs two events, so a flag
 * carries its Close over to the following call. The reader holds a view of the input, so the text
 * must outlive it.
 */
#include "xml_tokens.hpp"

#include <charconv>

namespace ostra::layout {

namespace {
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// Defined by exclusion: whatever is neither white space nor a delimiter counts as part of a name.
// A prefixed name such as a:b therefore stays in one piece, and so do UTF-8 bytes above 0x7F.
bool is_name_char(char c) { return !is_space(c) && c != '>' && c != '/' && c != '=' && c != '<' && c != '"' && c != '\''; }
// Expects a code point that decode() has already checked: not above 0x10FFFF and not a surrogate.
// Worked example: 0x20AC takes the three-byte branch and gives 0xE2, 0x82, 0xAC.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) out += char(cp);
    else if (cp < 0x800) out += char(0xC0 | (cp >> 6)), out += char(0x80 | (cp & 0x3F));
    else if (cp < 0x10000) out += char(0xE0 | (cp >> 12)), out += char(0x80 | ((cp >> 6) & 0x3F)), out += char(0x80 | (cp & 0x3F));
    else out += char(0xF0 | (cp >> 18)), out += char(0x80 | ((cp >> 12) & 0x3F)), out += char(0x80 | ((cp >> 6) & 0x3F)), out += char(0x80 | (cp & 0x3F));
}
}  // namespace

// Makes one pass and never rescans its output, so "&amp;lt;" gives the text "&lt;" and not "<".
// The line passed in is where raw begins, and errors carry that line even if the entity sits
// further down.
std::expected<std::string, ParseError> XmlReader::decode(std::string_view raw, std::size_t line) const {
    std::string out;
    for (std::size_t k = 0; k < raw.size(); ++k) {
        if (raw[k] != '&') {
            out += raw[k];
            continue;
        }
        const auto semi = raw.find(';', k);
        // The limit allows at most 11 characters between '&' and ';'. A stray '&' is thus reported
        // as such instead of being paired with a semicolon far away.
        if (semi == std::string_view::npos || semi - k > 12) return std::unexpected(ParseError{{}, line, "'&' starts no entity"});
        const auto name = raw.substr(k + 1, semi - k - 1);
        if (name == "lt") out += '<';
        else if (name == "gt") out += '>';
        else if (name == "amp") out += '&';
        else if (name == "quot") out += '"';
        else if (name == "apos") out += '\'';
        else if (name.size() > 1 && name[0] == '#') {
            const bool hex = name[1] == 'x' || name[1] == 'X';
            const auto digits = name.substr(hex ? 2 : 1);
            std::uint32_t cp = 0;
            auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
            // The empty test covers "&#x;", ec covers overflow and a missing digit, and the
            // comparison of p covers trailing characters as in "&#12a;". Zero and the surrogate
            // range 0xD800 to 0xDFFF are refused because neither is a legal XML character.
            if (digits.empty() || ec != std::errc{} || p != digits.data() + digits.size() || cp == 0 || cp > 0x10FFFF ||
                (cp >= 0xD800 && cp <= 0xDFFF))
                return std::unexpected(ParseError{{}, line, "bad character reference &" + std::string(name) + ";"});
            append_utf8(out, cp);
        } else {
            return std::unexpected(ParseError{{}, line, "unknown entity &" + std::string(name) + ";"});
        }
        // Leaves k on the semicolon; the loop's own ++k then steps past it.
        k = semi;
    }
    return out;
}

std::expected<XmlEvent, ParseError> XmlReader::next() {
    auto fail = [&](std::size_t line, std::string text) { return std::unexpected(ParseError{{}, line, std::move(text)}); };
    // Moves the cursor and counts the newlines it passes. Setting i_ directly is correct only
    // across characters that cannot be newlines, otherwise later events and errors would name the
    // wrong line.
    auto advance_to = [&](std::size_t stop) {
        for (std::size_t k = i_; k < stop && k < s_.size(); ++k)
            if (s_[k] == '\n') ++line_;
        i_ = stop;
    };
    // The previous call pushed the self-closed element, so the top of the stack holds its name.
    // The name is copied into the event before the pop destroys it.
    if (pending_close_) {
        pending_close_ = false;
        XmlEvent e{XmlEvent::Kind::Close, open_.back(), {}, {}, line_};
        open_.pop_back();
        return e;
    }
    for (;;) {
        if (i_ >= s_.size()) {
            if (!open_.empty()) return fail(line_, "<" + open_.back() + "> not closed at the end of the file");
            return XmlEvent{XmlEvent::Kind::End, {}, {}, {}, line_};
        }
        // Taken before the cursor moves, so a construct spanning several lines is reported at the
        // line where it starts.
        const auto start_line = line_;
        if (s_[i_] != '<') {
            const auto lt = s_.find('<', i_);
            const auto stop = lt == std::string_view::npos ? s_.size() : lt;
            const auto raw = s_.substr(i_, stop - i_);
            advance_to(stop);
            auto text = decode(raw, start_line);
            if (!text) return std::unexpected(text.error());
            // Blankness is judged after decoding, so a run holding just "&#32;" is dropped like
            // ordinary indentation. Text with any other character is passed on untrimmed.
            bool blank = true;
            for (char c : *text) blank = blank && is_space(c);
            if (blank) continue;
            if (open_.empty()) return fail(start_line, "text outside the document's element");
            return XmlEvent{XmlEvent::Kind::Text, {}, {}, std::move(*text), start_line};
        }
        const auto rest = s_.substr(i_);
        // Searches from the start of the construct and moves past the closing marker, counting the
        // newlines inside it. On failure the cursor stays where it was.
        auto skip_past = [&](std::string_view close, std::string_view what) -> std::expected<void, ParseError> {
            const auto stop = s_.find(close, i_);
            if (stop == std::string_view::npos) return fail(start_line, std::string(what) + " not closed");
            advance_to(stop + close.size());
            return {};
        };
        if (rest.starts_with("<?")) {
            if (auto r = skip_past("?>", "<?"); !r) return std::unexpected(r.error());
            continue;
        }
        if (rest.starts_with("<!--")) {
            if (auto r = skip_past("-->", "comment"); !r) return std::unexpected(r.error());
            continue;
        }
        // This test and the comment test must come before the general "<!" one, which would match
        // both and stop at the first '>' in their content.
        if (rest.starts_with("<![CDATA[")) {
            const auto stop = s_.find("]]>", i_);
            if (stop == std::string_view::npos) return fail(start_line, "CDATA section not closed");
            // 9 is the length of "<![CDATA[" and the 3 below that of "]]>". Unlike plain text, a
            // blank section still gives an event. Text with a section in its middle arrives as
            // separate Text events, which a caller has to join.
            std::string text(s_.substr(i_ + 9, stop - i_ - 9));
            advance_to(stop + 3);
            if (open_.empty()) return fail(start_line, "text outside the document's element");
            return XmlEvent{XmlEvent::Kind::Text, {}, {}, std::move(text), start_line};
        }
        if (rest.starts_with("<!")) {
            if (auto r = skip_past(">", "<!"); !r) return std::unexpected(r.error());
            continue;
        }
        const bool closing = rest.starts_with("</");
        std::size_t k = i_ + (closing ? 2 : 1);
        const auto name_begin = k;
        while (k < s_.size() && is_name_char(s_[k])) ++k;
        if (k == name_begin) return fail(start_line, "'<' starts no element");
        XmlEvent e;
        e.line = start_line;
        e.name = std::string(s_.substr(name_begin, k - name_begin));
        advance_to(k);
        if (closing) {
            while (i_ < s_.size() && is_space(s_[i_])) advance_to(i_ + 1);
            if (i_ >= s_.size() || s_[i_] != '>') return fail(start_line, "</" + e.name + " not closed by '>'");
            advance_to(i_ + 1);
            // The empty test comes first because back() on an empty vector is undefined. Elements
            // must close in reverse order of opening, so the top of the stack is the one
            // acceptable name.
            if (open_.empty() || open_.back() != e.name)
                return fail(start_line, open_.empty() ? "</" + e.name + "> closes nothing"
                                                      : "expected </" + open_.back() + ">, found </" + e.name + ">");
            open_.pop_back();
            e.kind = XmlEvent::Kind::Close;
            return e;
        }
        // An empty stack after a root has been seen means that root is already closed, so another
        // start tag would be a second root.
        if (open_.empty() && saw_root_) return fail(start_line, "a second document element <" + e.name + ">");
        for (;;) {
            while (i_ < s_.size() && is_space(s_[i_])) advance_to(i_ + 1);
            if (i_ >= s_.size()) return fail(start_line, "<" + e.name + " not closed by '>'");
            if (s_[i_] == '>') {
                advance_to(i_ + 1);
                break;
            }
            if (s_[i_] == '/' && i_ + 1 < s_.size() && s_[i_ + 1] == '>') {
                advance_to(i_ + 2);
                pending_close_ = true;
                break;
            }
            // Plain increments are enough here: a newline is not a name character, so line_ cannot
            // fall behind.
            const auto attr_begin = i_;
            while (i_ < s_.size() && is_name_char(s_[i_])) ++i_;
            // Reached for a '/' without '>' after it, or a stray quote or '='. Reading s_[i_] is
            // within bounds because the end of input was tested above.
            if (i_ == attr_begin) return fail(line_, "unexpected '" + std::string(1, s_[i_]) + "' in <" + e.name + ">");
            std::string attr(s_.substr(attr_begin, i_ - attr_begin));
            while (i_ < s_.size() && is_space(s_[i_])) advance_to(i_ + 1);
            if (i_ >= s_.size() || s_[i_] != '=') return fail(line_, "attribute " + attr + " has no value");
            advance_to(i_ + 1);
            while (i_ < s_.size() && is_space(s_[i_])) advance_to(i_ + 1);
            if (i_ >= s_.size() || (s_[i_] != '"' && s_[i_] != '\'')) return fail(line_, "attribute " + attr + " has no quoted value");
            // The value ends at the same kind of quote that opened it, so the other kind may
            // appear inside, as may '>' and newlines.
            const char q = s_[i_];
            const auto close = s_.find(q, i_ + 1);
            if (close == std::string_view::npos) return fail(line_, "value of " + attr + " not closed");
            // Saved before the cursor passes the value, so a bad entity is reported at the line of
            // the opening quote.
            const auto attr_line = line_;
            const auto raw = s_.substr(i_ + 1, close - i_ - 1);
            advance_to(close + 1);
            auto value = decode(raw, attr_line);
            if (!value) return std::unexpected(value.error());
            e.attributes.emplace_back(std::move(attr), std::move(*value));
        }
        // Self-closing elements are pushed too, since the pending Close takes its name from this
        // stack.
        open_.push_back(e.name);
        saw_root_ = true;
        e.kind = XmlEvent::Kind::Open;
        return e;
    }
}

}  // namespace ostra::layout
