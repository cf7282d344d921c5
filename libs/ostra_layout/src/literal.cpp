#include "ostra/layout/literal.hpp"
#include "ostra/layout/parse_error.hpp"

#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

#include "ostra/s7/utf8.hpp"

namespace ostra::layout {

namespace {

using ostra::s7::Json;
using ostra::s7::S7DataType;

std::string upper(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return out;
}
std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Splits "T#1s" into "T" and "1s"; no '#' gives an empty prefix.
std::pair<std::string, std::string_view> typed(std::string_view s) {
    const auto hash = s.find('#');
    // A quoted text is kept whole, since a '#' inside it, as in 'No#5', belongs to the text.
    if (hash == std::string_view::npos || s.starts_with("'")) return {"", s};
    return {upper(s.substr(0, hash)), s.substr(hash + 1)};
}

// 16#FF, 2#1010, 8#17, plain decimals; '_' separates digits.
std::optional<Json> integer(std::string_view s) {
    bool negative = false;
    // The sign may stand before the size prefix or after it, so it is looked for twice: -5 and
    // L#-5 both give -5.
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) negative = s[0] == '-', s.remove_prefix(1);
    int base = 10;
    // B#16#FF, W#16#FFFF, DW#16#..., LW#16#... and L#-5 carry a size before the base.
    for (std::string_view size : {"B#", "W#", "DW#", "LW#", "L#"})
        if (upper(s.substr(0, size.size())) == size) {
            // Only the size prefix goes here: B#16#FF leaves 16#FF, from which the base is read
            // next.
            s.remove_prefix(size.size());
            if (!s.empty() && (s[0] == '-' || s[0] == '+')) negative = s[0] == '-', s.remove_prefix(1);
            break;
        }
    if (auto hash = s.find('#'); hash != std::string_view::npos) {
        const auto b = s.substr(0, hash);
        if (b == "16") base = 16;
        else if (b == "2") base = 2;
        else if (b == "8") base = 8;
        else return std::nullopt;
        s.remove_prefix(hash + 1);
    }
    std::string digits;
    for (char c : s)
        if (c != '_') digits += c;
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
    // The digits must be consumed to the end: 2#102 stops at the last 2 and 16# has no digits, so
    // both are refused, as is a number past 64 bits.
    if (digits.empty() || ec != std::errc{} || p != digits.data() + digits.size()) return std::nullopt;
    if (negative) {
        // A magnitude of 2^63 is the largest that still fits a negative int64. The subtraction
        // below wraps in unsigned arithmetic, so 5 becomes 2^64 - 5, which converts to -5.
        if (v > std::uint64_t(1) << 63) return std::nullopt;
        return Json(std::int64_t(std::uint64_t(0) - v));
    }
    // Stays unsigned so that values above the int64 range, such as LW#16#FFFFFFFFFFFFFFFF, are
    // kept.
    return Json(v);
}

std::optional<Json> real(std::string_view s) {
    std::string digits;
    for (char c : s)
        if (c != '_') digits += c;
    double v = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (digits.empty() || ec != std::errc{} || p != digits.data() + digits.size()) return std::nullopt;
    return Json(v);
}

// 1d_2h_3m_4s_5ms (also 1D2H, -5s, 1.5s) in nanoseconds.
std::optional<long double> duration_ns(std::string_view s) {
    bool negative = false;
    if (!s.empty() && s[0] == '-') negative = true, s.remove_prefix(1);
    // Parts add up whatever their order: 1m_30s is 60e9 + 30e9 = 90e9 ns.
    long double total = 0;
    bool any = false;
    std::size_t i = 0;
    while (i < s.size()) {
        if (s[i] == '_') {
            ++i;
            continue;
        }
        const auto start = i;
        while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '.')) ++i;
        if (i == start) return std::nullopt;
        double n = 0;
        auto [p, ec] = std::from_chars(s.data() + start, s.data() + i, n);
        if (ec != std::errc{} || p != s.data() + i) return std::nullopt;
        const auto unit_start = i;
        while (i < s.size() && ((s[i] >= 'a' && s[i] <= 'z') || (s[i] >= 'A' && s[i] <= 'Z'))) ++i;
        // The whole run of letters is the unit, so 5ms means milliseconds and not 5 minutes with
        // an s left over. A number without a unit has an empty one here and is refused.
        const auto unit = upper(s.substr(unit_start, i - unit_start));
        long double scale = 0;
        if (unit == "D") scale = 86400e9L;
        else if (unit == "H") scale = 3600e9L;
        else if (unit == "M") scale = 60e9L;
        else if (unit == "S") scale = 1e9L;
        else if (unit == "MS") scale = 1e6L;
        else if (unit == "US") scale = 1e3L;
        else if (unit == "NS") scale = 1;
        else return std::nullopt;
        total += n * scale;
        any = true;
    }
    // Empty text, a lone minus or just underscores is no duration, rather than a duration of zero.
    if (!any) return std::nullopt;
    return negative ? -total : total;
}

// 'it''s' and 'it$'s': the text between the quotes, with $ escapes resolved.
std::optional<std::string> text_literal(std::string_view s) {
    if (s.size() < 2 || s.front() != '\'' || s.back() != '\'') return std::nullopt;
    s = s.substr(1, s.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '$' || i + 1 >= s.size()) {
            out += s[i];
            continue;
        }
        const char e = s[++i];
        switch (e) {
            case 'L': case 'l': case 'N': case 'n': out += '\n'; break;
            case 'R': case 'r': out += '\r'; break;
            case 'T': case 't': out += '\t'; break;
            case 'P': case 'p': out += '\f'; break;
            default: {
                // $hh: a character by its code.
                unsigned code = 0;
                // Two hex digits are tried before the character is taken literally: $4A is J,
                // while $$ and $' give the character after the first '$'.
                if (i + 1 < s.size()) {
                    auto [p, ec] = std::from_chars(s.data() + i, s.data() + i + 2, code, 16);
                    if (ec == std::errc{} && p == s.data() + i + 2) {
                        std::string one;
                        if (code < 0x80) one += char(code);
                        else one += char(0xC0 | (code >> 6)), one += char(0x80 | (code & 0x3F));
                        out += one;
                        ++i;
                        break;
                    }
                }
                out += e;
            }
        }
    }
    return out;
}

// Classic sources write dates and times without leading zeros and DATE_AND_TIME with a
// two-digit year: D#2024-1-31, TOD#8:0:0.000, DT#90-1-1-0:0:0.000. Those get the zeros
// (and 19 or 20 before the year) that the ISO form needs; the fraction stays as written.
std::string padded_date_time(std::string_view s) {
    std::string out;
    bool first = true, fraction = false;
    for (std::size_t i = 0; i < s.size();) {
        if (s[i] < '0' || s[i] > '9') {
            fraction = fraction || s[i] == '.';
            out += s[i++];
            continue;
        }
        const auto start = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        const auto run = s.substr(start, i - start);
        if (first && run.size() == 2 && i < s.size() && s[i] == '-') out += run < "90" ? "20" : "19";
        else if (run.size() == 1 && !fraction) out += '0';
        out += run;
        first = false;
    }
    return out;
}

// DT#2024-01-31-12:00:00.5 and DTL#2024-01-31-12:00:00 into "2024-01-31T12:00:00.5".
std::string iso_of(std::string_view s) {
    std::string out(s);
    // Position 10 is the one right after YYYY-MM-DD; a date without a time has no character there
    // and is left as it is.
    if (out.size() > 10 && out[10] == '-') out[10] = 'T';
    return out;
}

}  // namespace

std::expected<ostra::s7::S7Value, std::string> literal_value(std::string_view raw, const Elementary& type) {
    const auto s = trim_blanks(raw);
    const auto t = type.type;
    // A typed literal: INT#5, REAL#1.5, T#5s, TOD#12:00:00, DT#..., S5T#2s, C#5. Sized
    // integers (B#16#FF, L#5) and based ones (16#FF) are read whole by integer().
    static constexpr std::string_view kPrefixes[] = {"T", "D", "TOD", "DT", "S5T", "LT", "LTOD", "LDT", "C"};
    auto [prefix, after] = typed(s);
    bool known = !prefix.empty() && elementary_type(prefix).has_value();
    for (auto p : kPrefixes) known = known || prefix == p;
    const std::string_view body = known ? after : s;
    std::optional<Json> json;
    switch (t) {
        case S7DataType::Bool: {
            const auto u = upper(body);
            if (u == "TRUE" || u == "1") json = true;
            else if (u == "FALSE" || u == "0") json = false;
            break;
        }
        case S7DataType::Real:
        case S7DataType::LReal: json = real(body); break;
        case S7DataType::Char:
        case S7DataType::WChar:
        case S7DataType::String:
        case S7DataType::WString: {
            if (auto text = text_literal(body)) json = *text;
            break;
        }
        case S7DataType::Time:
        case S7DataType::LTime:
        case S7DataType::S5Time:
        case S7DataType::Timer:
            if (auto ns = duration_ns(body)) {
                const long double v = t == S7DataType::LTime ? *ns : *ns / 1e6L;
                json = Json(std::int64_t(std::llround(v)));
            }
            break;
        case S7DataType::Date:
        case S7DataType::TimeOfDay:
        case S7DataType::LTimeOfDay: json = padded_date_time(body); break;
        case S7DataType::DateAndTime:
        case S7DataType::DTL:
        case S7DataType::LDateAndTime: json = iso_of(padded_date_time(body)); break;
        default: json = integer(body); break;
    }
    if (!json) return std::unexpected("'" + clipped(s) + "' is no value of " + std::string(t.name()));
    auto value = ostra::s7::value_from_json(t, *json);
    if (!value) return std::unexpected("'" + std::string(s) + "': " + value.error());
    // A String's length counts characters: each is one byte in the PLC's code page.
    if (type.type == S7DataType::String && ostra::s7::utf8::code_points(std::get<std::string>(value->v)).size() > type.length)
        return std::unexpected("'" + std::string(s) + "' is longer than the String[" + std::to_string(type.length) + "]");
    return value;
}

}  // namespace ostra::layout
