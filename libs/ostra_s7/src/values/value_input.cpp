// A value typed by a person, as the type holds it, or refused. Nothing is
// clamped, rounded or guessed: what is written is what was typed (a Real takes
// the nearest single-precision value, an S5 time its time base's step).
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <nlohmann/json.hpp>

#include "ostra/s7/types.hpp"
#include "values/date_time.hpp"
#include "values/iec_literals.hpp"
#include "values/time_forms.hpp"
#include "ostra/s7/utf8.hpp"

namespace ostra::s7 {

namespace {

using Refusal = std::unexpected<std::string>;

// Returns a view into the caller's characters, so the string behind it must outlive the result. A
// text of blanks alone comes back empty, and is_decimal then refuses it for want of a digit.
std::string_view trim(std::string_view s) {
    // The blanks are spelled out so that the result does not hang on the locale and no byte of a
    // multi-byte UTF-8 character counts as one.
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// How the value is named in a refusal: numbers bare, texts quoted, the rest as JSON.
std::string shown(const Json& v) {
    if (v.is_string()) {
        // The copy is needed: the string that get returns dies at the end of this statement, and a
        // bare view of it would dangle.
        const std::string s(trim(v.get<std::string>()));
        return "'" + s + "'";
    }
    return v.dump();
}

// An optionally signed decimal number with optional fraction and exponent.
bool is_decimal(std::string_view s) {
    // Digits before and after the point are counted together, so "5." and ".5" pass while "." and
    // "+" fail.
    std::size_t i = 0, digits = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp_digits;
        // "1e" and "1e+" are refused here; strtod would stop before the e and read them as 1.
        if (exp_digits == 0) return false;
    }
    // The whole text must be used up. That keeps "12abc", "0x10", "inf" and "nan" away from strtod
    // in number_of, which would accept them or a part of them.
    return i == s.size();
}

// A number as typed: exactly when it is a whole number that fits 64 bits, else as a double.
struct Number {
    std::string text;  // as shown in refusals
    // True when magnitude holds the number exactly. When false, integer() works from value instead
    // and ignores magnitude.
    bool whole = false;
    // The sign is kept apart from the magnitude so that one struct covers everything from -2^63 to
    // 2^64-1.
    bool negative = false;
    // Typed as a bit pattern (16#FFFF): a signed type reads its top bit as the sign.
    bool pattern = false;
    std::uint64_t magnitude = 0;
    // Rounded for whole numbers above 2^53, so integer() prefers magnitude where it can;
    // floating() reads this field alone.
    double value = 0;
};

// The JSON kinds are tried in this order because is_number_integer is also true for unsigned
// numbers. Tested second, a number above 2^63-1 would be read as int64 and come out negative. A
// result of nullopt means neither a number nor a decimal text.
std::optional<Number> number_of(const Json& v) {
    Number n;
    if (v.is_number_unsigned()) {
        n.text = v.dump(), n.whole = true, n.magnitude = v.get<std::uint64_t>(), n.value = double(n.magnitude);
        return n;
    }
    if (v.is_number_integer()) {
        const auto i = v.get<std::int64_t>();
        n.text = v.dump(), n.whole = true, n.negative = i < 0;
        // Negating in unsigned arithmetic also works for -2^63, whose positive counterpart does
        // not fit an int64.
        n.magnitude = i < 0 ? std::uint64_t(0) - std::uint64_t(i) : std::uint64_t(i);
        n.value = double(i);
        return n;
    }
    // whole stays false even for 5.0; integer() finds out from value whether there is a fraction.
    if (v.is_number_float()) {
        n.text = v.dump(), n.value = v.get<double>();
        return n;
    }
    if (!v.is_string()) return std::nullopt;
    // get_ref hands out the string inside v, so the view stays valid as long as v does.
    const auto s = trim(v.get_ref<const std::string&>());
    if (!is_decimal(s)) return std::nullopt;
    n.text = std::string(s);
    // strtod needs a terminated text, which the view does not promise, so it reads the copy. A
    // number too large, such as 1e999, becomes infinite and is refused by integer() and floating()
    // as out of range.
    n.value = std::strtod(n.text.c_str(), nullptr);
    std::string_view digits = s;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        n.negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    // Plain digits alone take the exact path. "1e3" and "5.0" leave whole false and are judged by
    // their double.
    if (digits.find_first_not_of("0123456789") == std::string_view::npos) {
        // Above 2^64-1 from_chars reports an error and whole stays false. 18446744073709551616 is
        // then out of range for the integer types, yet an LReal still takes it through value.
        auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n.magnitude);
        n.whole = ec == std::errc{} && p == digits.data() + digits.size();
        // "-0" counts as plain zero for integers. value still holds -0.0, so a Real typed that way
        // keeps its sign.
        if (n.whole && n.magnitude == 0) n.negative = false;
    }
    return n;
}

// These three types count milliseconds. LTime is left out because it counts nanoseconds and has
// its own branch in typed_form.
bool is_duration(S7DataType t) { return t == S7DataType::Time || t == S7DataType::S5Time || t == S7DataType::Timer; }

// The forms a program writes a number in: a radix literal for any integer type, and for
// a duration its IEC text or the page's own "5000 ms (T#5s)". nullopt: none of them.
std::optional<std::expected<Number, std::string>> typed_form(S7DataType type, std::string_view text) {
    Number n;
    n.text = std::string(text);
    // Holds for the duration and radix results built in n. The plain "ms" form returns a Number of
    // its own, which may have a fraction.
    n.whole = true;
    if (is_duration(type)) {
        // t is narrowed step by step while text stays whole for the radix attempt at the end.
        // "5000 ms (T#5s)" becomes "5000 ms", then "5000", and gives magnitude 5000; the part in
        // brackets is not read.
        std::string_view t = text;
        // The page's form: milliseconds, then the IEC text in brackets.
        if (const auto open = t.find(" ("); open != std::string_view::npos && t.ends_with(")")) t = t.substr(0, open);
        // An IEC text such as T#500ms ends in "ms" too; the test for '#' leaves it to duration_ns.
        if (t.ends_with("ms") && t.find('#') == std::string_view::npos) {
            t.remove_suffix(2);
            t = trim(t);
            if (!is_decimal(t)) return std::nullopt;
            // The same parser as for bare numbers, so "1.5 ms" arrives with whole false and
            // integer() refuses it for its fraction.
            auto plain = number_of(Json(std::string(t)));
            if (!plain) return std::nullopt;
            // Puts the full text back, unit and brackets included, so that a refusal quotes what
            // was typed.
            plain->text = n.text;
            return *plain;
        }
        // Two layers: an empty optional means the text is no duration and other forms may still
        // fit, while an error inside means it is one with a fault, and the reason goes straight to
        // the user.
        if (auto ns = iec::duration_ns(t)) {
            if (!*ns) return std::unexpected(ns->error());
            const std::int64_t v = **ns;
            // 1,500,000 ns leaves a remainder of 500,000 and is refused, since keeping it would
            // mean rounding to 1 or 2 ms.
            if (v % 1'000'000 != 0)
                return std::unexpected(n.text + " is not a whole number of milliseconds for " + std::string(type.name()));
            n.negative = v < 0;
            // Dividing before negating keeps the smallest int64 from overflowing.
            n.magnitude = std::uint64_t(v < 0 ? -(v / 1'000'000) : v / 1'000'000);
            n.value = double(v / 1'000'000);
            return n;
        }
    }
    if (type == S7DataType::LTime) {
        // Nanoseconds, the unit of the IEC text itself: nothing to round.
        if (auto ns = iec::duration_ns(text)) {
            if (!*ns) return std::unexpected(ns->error());
            const std::int64_t v = **ns;
            n.negative = v < 0;
            n.magnitude = v < 0 ? std::uint64_t(0) - std::uint64_t(v) : std::uint64_t(v);
            n.value = double(v);
            return n;
        }
    }
    if (auto r = iec::radix_number(text)) {
        if (!*r) return std::unexpected((*r).error());
        n.negative = (*r)->negative;
        n.magnitude = (*r)->magnitude;
        // Only passed on here: which bit is the sign depends on the type's width, and integer()
        // works that out from the range.
        n.pattern = (*r)->pattern;
        n.value = n.negative ? -double(n.magnitude) : double(n.magnitude);
        return n;
    }
    return std::nullopt;
}

}  // namespace

// Limits in the unit a value is held in: milliseconds for Time, S5Time and Timer, nanoseconds for
// LTime. nullopt marks a type not entered as a whole number, which value_from_json reads as a cue
// to use floating().
std::optional<IntegerRange> integer_range(S7DataType t) {
    switch (t) {
        case S7DataType::Byte:
        case S7DataType::USInt: return IntegerRange{0, 255};
        case S7DataType::Word:
        case S7DataType::UInt: return IntegerRange{0, 65535};
        case S7DataType::DWord:
        case S7DataType::UDInt: return IntegerRange{0, 4294967295u};
        case S7DataType::SInt: return IntegerRange{-128, 127};
        case S7DataType::Int: return IntegerRange{-32768, 32767};
        case S7DataType::DInt:
        // Time is a signed 32-bit count of milliseconds, a little under 25 days either way.
        case S7DataType::Time: return IntegerRange{-2147483648LL, 2147483647u};
        case S7DataType::LInt:
        case S7DataType::LTime: return IntegerRange{std::numeric_limits<std::int64_t>::min(), std::uint64_t(std::numeric_limits<std::int64_t>::max())};
        case S7DataType::ULInt:
        case S7DataType::LWord: return IntegerRange{0, std::numeric_limits<std::uint64_t>::max()};
        case S7DataType::S5Time:
        case S7DataType::Timer: return IntegerRange{0, forms::kS5TimeMaxMs};
        case S7DataType::Counter: return IntegerRange{0, 999};
        default: return std::nullopt;
    }
}

namespace {

std::string range_text(const IntegerRange& r) { return "(" + std::to_string(r.lo) + " to " + std::to_string(r.hi) + ")"; }

// Works on sign and magnitude in a fixed order: fractions first, then bit patterns, then the
// range, then the payload. The range check must follow the pattern step, or 16#FFFF would be
// refused for an Int as 65535 instead of becoming -1.
std::expected<S7Value, std::string> integer(S7DataType type, const IntegerRange& range, const Number& n) {
    bool negative = n.negative;
    std::uint64_t magnitude = n.magnitude;
    // 18446744073709551616 is 2^64. The bound has to be tested before the cast to uint64 below,
    // because converting a double outside the target's range is undefined.
    if (!n.whole) {
        // A fraction is refused, never rounded: what is written is what was typed.
        if (!std::isfinite(n.value) || std::abs(n.value) >= 18446744073709551616.0)
            return Refusal(n.text + " is out of range for " + std::string(type.name()) + " " + range_text(range));
        // 2.5 is refused here, while a text such as "1e3" passes and becomes 1000.
        if (std::trunc(n.value) != n.value)
            return Refusal(n.text + " is not a whole number for " + std::string(type.name()));
        negative = n.value < 0;
        magnitude = std::uint64_t(std::abs(n.value));
        if (magnitude == 0) negative = false;
    }
    // Unsigned types skip this step and take the pattern as its plain magnitude: 16#FFFF is 65535
    // for a Word.
    if (n.pattern && range.lo < 0) {
        // Two's complement within the type's width: 16#FFFF is -1 for an Int.
        const int bits = range.hi == 127 ? 8 : range.hi == 32767 ? 16 : range.hi == 2147483647u ? 32 : 64;
        const std::uint64_t sign = std::uint64_t(1) << (bits - 1);
        // A pattern wider than the type is left alone, so the range check refuses it: 16#1FFFF is
        // 131071, too much for an Int. The 64-bit case is tested first because there sign << 1
        // would be 0.
        const bool fits = bits == 64 || magnitude < (sign << 1);
        if (fits && magnitude >= sign) {
            // For an Int, sign is 32768, so 16#FFFF gives 65536 - 65535 = 1 and, with negative
            // set, -1.
            magnitude = bits == 64 ? std::uint64_t(0) - magnitude : (sign << 1) - magnitude;
            negative = true;
        }
    }
    // For an Int this is 32768, so -32768 passes and +32768 does not. Unsigned types get 0, which
    // refuses every negative number.
    const std::uint64_t lo_magnitude = range.lo < 0 ? std::uint64_t(0) - std::uint64_t(range.lo) : 0;
    if ((negative && magnitude > lo_magnitude) || (!negative && magnitude > range.hi))
        return Refusal(n.text + " is out of range for " + std::string(type.name()) + " " + range_text(range));
    // The range check has made the narrowing casts lossless. Each type must get the payload of its
    // own width, because encode_value picks the number of bytes from the payload.
    switch (type) {
        case S7DataType::Byte: return S7Value::byte(std::uint8_t(magnitude));
        case S7DataType::Word: return S7Value::word(std::uint16_t(magnitude));
        case S7DataType::DWord: return S7Value::dword(std::uint32_t(magnitude));
        case S7DataType::USInt: return S7Value::of(type, std::uint8_t(magnitude));
        case S7DataType::UInt: return S7Value::of(type, std::uint16_t(magnitude));
        case S7DataType::UDInt: return S7Value::of(type, std::uint32_t(magnitude));
        case S7DataType::ULInt:
        case S7DataType::LWord: return S7Value::of(type, magnitude);
        case S7DataType::S5Time:
        case S7DataType::Timer: {
            // The word holds three digits on a time base: the value rounds to that base.
            const auto word = forms::s5time_word(magnitude);
            if (!word) return Refusal(n.text + " is out of range for " + std::string(type.name()) + " " + range_text(range));
            // Converts the word back to milliseconds, so the value held is the one the time base
            // can express; put_signed refuses anything between two steps.
            return S7Value::of(type, std::int64_t(forms::s5time_ms(*word)));
        }
        default:
            // Wrapping in unsigned arithmetic yields the negative number even for a magnitude of
            // 2^63, where negating an int64 would overflow.
            return S7Value::of(type, negative ? std::int64_t(std::uint64_t(0) - magnitude) : std::int64_t(magnitude));
    }
}

std::expected<S7Value, std::string> floating(S7DataType type, const Number& n) {
    const bool single = type == S7DataType::Real;
    const double max = single ? double(std::numeric_limits<float>::max()) : std::numeric_limits<double>::max();
    // The Real is judged after conversion: 1e39 is finite as a double but infinite as a float, and
    // is refused.
    const bool fits = std::isfinite(n.value) && (!single || std::isfinite(static_cast<float>(n.value)));
    if (!fits) {
        const auto m = single ? format_real(std::numeric_limits<float>::max()) : Json(max).dump();
        return Refusal(n.text + " is out of range for " + std::string(type.name()) + " (-" + m + " to " + m + ")");
    }
    if (single) return S7Value::real(static_cast<float>(n.value));
    return S7Value::of(type, n.value);
}

// The text is not trimmed, unlike the other typed values, because a single blank is a valid
// character.
std::expected<S7Value, std::string> character(S7DataType type, const Json& v) {
    const bool wide = type == S7DataType::WChar;
    const auto what = std::string(" is not one character for ") + std::string(type.name()) +
                      (wide ? " (a character of the Basic Multilingual Plane)" : " (a character of the PLC's code page)");
    if (!v.is_string()) return Refusal(shown(v) + what);
    const auto& s = v.get_ref<const std::string&>();
    const auto cps = utf8::code_points(s);
    // Whether a Char's code page holds it is known where the PLC's page is: when it is written.
    if (cps.size() != 1 || utf8::sanitize(s) != s || (wide && cps[0] > 0xFFFFu) || (cps[0] >= 0xD800 && cps[0] <= 0xDFFF))
        return Refusal("'" + s + "'" + what);
    return S7Value::of(type, s);
}

// The text after the type's IEC prefix (D#2024-02-29, TOD#23:59:59.999, DT#2024-12-31-23:59:58.123,
// DTL#…, LTOD#…, LDT#…), with the dash between date and time read as the 'T'; other text as given.
std::string without_iec_prefix(S7DataType type, std::string s) {
    // Long and short name of each type's prefix; the second may stay empty.
    std::string_view prefixes[2];
    bool has_date = false, has_clock = false;
    switch (type) {
        case S7DataType::Date: prefixes[0] = "D#", prefixes[1] = "DATE#"; break;
        case S7DataType::TimeOfDay: prefixes[0] = "TOD#", prefixes[1] = "TIME_OF_DAY#"; break;
        case S7DataType::LTimeOfDay: prefixes[0] = "LTOD#", prefixes[1] = "LTIME_OF_DAY#"; break;
        case S7DataType::DateAndTime: prefixes[0] = "DT#", prefixes[1] = "DATE_AND_TIME#", has_date = has_clock = true; break;
        case S7DataType::DTL: prefixes[0] = "DTL#", has_date = has_clock = true; break;
        case S7DataType::LDateAndTime: prefixes[0] = "LDT#", prefixes[1] = "LDATE_AND_TIME#", has_date = has_clock = true; break;
        default: return s;
    }
    for (auto prefix : prefixes) {
        // An empty slot, as DTL has, must be skipped: it would match any text and end the loop
        // early.
        if (prefix.empty() || s.size() < prefix.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < prefix.size() && same; ++i)
            same = (s[i] >= 'a' && s[i] <= 'z' ? char(s[i] - 'a' + 'A') : s[i]) == prefix[i];
        if (!same) continue;
        s.erase(0, prefix.size());
        // Index 10 is the first position after a ten-character date: 2024-12-31-23:59:58.123
        // becomes 2024-12-31T23:59:58.123.
        if (has_date && has_clock && s.size() > 10 && s[10] == '-') s[10] = 'T';
        return s;
    }
    return s;
}

// The value holds text rebuilt from the parsed fields, not the text as typed. put_date_time sends
// such text through here again before writing, so whatever is produced must also be accepted.
std::expected<S7Value, std::string> date_time(S7DataType type, const Json& v) {
    std::string form;
    const std::string s =
        v.is_string() ? without_iec_prefix(type, std::string(trim(v.get<std::string>()))) : std::string();
    std::optional<PlcDateTime> d;
    switch (type) {
        case S7DataType::Date:
            form = "YYYY-MM-DD, 1990-01-01 to 2169-06-06";
            d = parse_date(s);
            // A Date is a 16-bit count of days since 1990-01-01, which ends at 65535. The year is
            // tested first so that days_since_1990 is not asked about an earlier date.
            if (d && (d->year < 1990 || days_since_1990(*d) > 65535)) d.reset();
            if (d) return S7Value::of(type, date_text(*d));
            break;
        case S7DataType::TimeOfDay:
            form = "hh:mm:ss.mmm";
            d = parse_time_of_day(s, 3);
            if (d) return S7Value::of(type, time_of_day_text(*d));
            break;
        case S7DataType::DateAndTime:
            form = "YYYY-MM-DDThh:mm:ss.mmm, 1990 to 2089";
            d = parse_date_time(s, 3);
            // The resets in this switch turn a readable date outside the type's years into the
            // shared refusal at the end.
            if (d && (d->year < 1990 || d->year > 2089)) d.reset();
            if (d) return S7Value::of(type, d->iso_text(3));
            break;
        case S7DataType::LTimeOfDay:
            form = "hh:mm:ss.nnnnnnnnn";
            d = parse_time_of_day(s, 9);
            if (d) return S7Value::of(type, long_time_of_day_text(*d));
            break;
        default:  // DTL and LDT
            form = "YYYY-MM-DDThh:mm:ss.nnnnnnnnn, 1970 to 2262";
            d = parse_date_time(s, 9);
            // The bounds are constants, but the years in the form text above are written out by
            // hand, so a change to one needs the other.
            if (d && (d->year < kDtlFirstYear || d->year > kDtlLastYear)) d.reset();
            if (d) return S7Value::of(type, d->iso_text(9));
            break;
    }
    return Refusal(shown(v) + " is not a " + std::string(type.name()) + " (" + form + ")");
}

}  // namespace

std::optional<std::pair<double, double>> value_range(S7DataType type) {
    if (type == S7DataType::Real) return std::pair{-double(std::numeric_limits<float>::max()), double(std::numeric_limits<float>::max())};
    if (type == S7DataType::LReal) return std::pair{-std::numeric_limits<double>::max(), std::numeric_limits<double>::max()};
    const auto r = integer_range(type);
    if (!r) return std::nullopt;
    // 64-bit limits round up as doubles: the next double below stays in range.
    const double hi = double(r->hi);
    // 2^64-1 turns into 2^64 as a double, one too many; stepping down gives 18446744073709549568.
    // Limits below 2^53 are exact and stay as they are.
    return std::pair{double(r->lo), r->hi >= (std::uint64_t(1) << 53) ? std::nextafter(hi, 0.0) : hi};
}

// Texts, characters, dates and Bool are finished inside the switch. Numeric types fall out of it
// and try the program's literal forms first, then a plain number.
std::expected<S7Value, std::string> value_from_json(S7DataType type, const Json& v) {
    const std::string name(type.name());
    switch (type) {
        case S7DataType::String:
            if (v.is_string()) return S7Value::string(v.get<std::string>());
            // A String takes any JSON value by its JSON text, so the number 12 is held as "12".
            return S7Value::string(v.dump());
        case S7DataType::WString:
            if (!v.is_string()) return Refusal(shown(v) + " is not a text for WString");
            return S7Value::of(type, utf8::sanitize(v.get<std::string>()));
        case S7DataType::Char:
        case S7DataType::WChar: return character(type, v);
        case S7DataType::Date:
        case S7DataType::TimeOfDay:
        case S7DataType::DateAndTime:
        case S7DataType::DTL:
        case S7DataType::LTimeOfDay:
        case S7DataType::LDateAndTime: return date_time(type, v);
        case S7DataType::Bool: {
            if (v.is_boolean()) return S7Value::boolean(v.get<bool>());
            // Only whole JSON numbers count: 1 is true, while 2 and 1.0 are refused.
            if (v.is_number_integer() && (v.get<std::int64_t>() == 0 || v.get<std::int64_t>() == 1))
                return S7Value::boolean(v.get<std::int64_t>() == 1);
            if (v.is_string()) {
                // Lower-casing works on a copy, so the refusal below still shows the case that was
                // typed.
                std::string s(trim(v.get<std::string>()));
                for (auto& c : s)
                    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
                if (s == "true" || s == "1") return S7Value::boolean(true);
                if (s == "false" || s == "0") return S7Value::boolean(false);
            }
            return Refusal(shown(v) + " is not a value for Bool (true, false, 1 or 0)");
        }
        default: break;
    }
    if (v.is_string()) {
        const auto text = trim(v.get_ref<const std::string&>());
        // No result means the text is none of the special forms and is tried as a plain number; an
        // error ends the attempt with its reason.
        if (const auto d = typed_form(type, text)) {
            if (!*d) return Refusal(d->error());
            // A type without an integer range drops the literal here. For a Real, 16#FF goes on to
            // number_of, which refuses it as not decimal.
            if (auto range = integer_range(type)) return integer(type, *range, **d);
        }
    }
    auto n = number_of(v);
    if (!n) {
        if (v.is_string()) return Refusal(shown(v) + " is not a number");
        return Refusal(shown(v) + " is not a number for " + name);
    }
    // A bare number takes the unit of the type's range, so 5000 for a Time is 5000 ms.
    if (auto range = integer_range(type)) return integer(type, *range, *n);
    return floating(type, *n);
}

}  // namespace ostra::s7
