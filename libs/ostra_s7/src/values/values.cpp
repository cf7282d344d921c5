// Values to bytes and back, and their JSON form.
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <nlohmann/json.hpp>

#include "wire/bytes.hpp"
#include "ostra/s7/types.hpp"
#include "values/date_time.hpp"
#include "values/time_forms.hpp"
#include "ostra/s7/utf8.hpp"

namespace ostra::s7 {

namespace {

using wire::ByteWriter;

// Above 2^53 a JSON number may lose digits in the page, so the text form carries them.
constexpr std::uint64_t kExactInJson = std::uint64_t(1) << 53;

// Reads big-endian, so 01 02 gives 258. It stops at the end of b without complaint and would
// return too small a number for a short span; decode_value therefore empties short input first.
std::uint64_t be_n(std::span<const std::uint8_t> b, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n && i < b.size(); ++i) v = (v << 8) | b[i];
    return v;
}

// Cuts v to the width of T and reads the top bit of that width as the sign: 0xFFFE as a 16-bit
// value is -2. The callers widen the result to int64 only afterwards, which keeps the sign.
template <class T>
T sign_extend(std::uint64_t v) {
    return static_cast<T>(static_cast<std::make_unsigned_t<T>>(v));
}

// Writes the low n bytes, highest first, and drops those above. put_signed relies on that for
// negative numbers. The loop compares before it decrements, so the unsigned counter ends at 0
// without wrapping.
void put_n(ByteWriter& w, std::uint64_t v, std::size_t n) {
    for (std::size_t i = n; i-- > 0;) w.u8(static_cast<std::uint8_t>(v >> (8 * i)));
}

using Refused = std::unexpected<std::string>;
using Put = std::expected<void, std::string>;

// The text is checked as a typed value is, so a date the type cannot hold is refused with the
// same reason and never written as the type's first date.
Put put_date_time(ByteWriter& w, S7DataType type, const std::string& given) {
    const auto value = value_from_json(type, Json(given));
    if (!value) return Refused(value.error());
    // date_time builds each of its results from a string, so the get cannot throw here. The text
    // is in the normalised form, with any IEC prefix already gone.
    const auto& text = std::get<std::string>(value->v);
    // Quotes the text as it was given, not the normalised one, so the caller recognises it.
    const auto unreadable = [&] { return Refused("'" + given + "' is not a " + std::string(type.name())); };
    switch (type) {
        case S7DataType::Date: {
            const auto d = parse_date(text);
            if (!d) return unreadable();
            // value_from_json has already held the date to 0 to 65535 days, so the cast loses
            // nothing.
            w.u16(static_cast<std::uint16_t>(days_since_1990(*d)));
            return {};
        }
        case S7DataType::TimeOfDay: {
            const auto t = parse_time_of_day(text, 3);
            if (!t) return unreadable();
            w.u32(ms_of_day(*t));
            return {};
        }
        case S7DataType::LTimeOfDay: {
            const auto t = parse_time_of_day(text, 9);
            if (!t) return unreadable();
            put_n(w, ns_of_day(*t), 8);
            return {};
        }
        case S7DataType::LDateAndTime: {
            const auto d = parse_date_time(text, 9);
            if (!d) return unreadable();
            put_n(w, epoch_ns(*d), 8);
            return {};
        }
        case S7DataType::DTL: {
            const auto d = parse_date_time(text, 9);
            if (!d) return unreadable();
            // Looping over the call directly is fine here: the returned object itself lives as
            // long as the loop, unlike something reached through a temporary, as in the
            // DateAndTime case.
            for (auto byte : encode_dtl(*d)) w.u8(byte);
            return {};
        }
        // Stands for DateAndTime: put_text passes on six types, and the other five have their own
        // cases.
        default: {
            const auto d = parse_date_time(text, 3);
            if (!d) return unreadable();
            // Named: a range-for over .value() of the temporary would read it after it is gone.
            const auto bcd = encode_bcd_date_time(*d);
            if (!bcd) return Refused("'" + given + "' is not a DateAndTime: " + bcd.error().text());
            for (auto byte : *bcd) w.u8(byte);
            return {};
        }
    }
}

// Within each case the checks come before the first byte is written. capacity matters only for the
// headers of String and WString, and page only for Char and String.
Put put_text(ByteWriter& w, S7DataType type, const std::string& text, std::uint16_t capacity, CodePage page) {
    switch (type) {
        case S7DataType::Char: {
            if (utf8::code_points(text).size() != 1 || utf8::sanitize(text) != text)
                return Refused("'" + text + "' is not one character for Char");
            auto byte = encode_code_page(text, page);
            if (!byte) return Refused(byte.error());
            // Taking the first byte is enough because the check above let exactly one character
            // through, and the code page gives one byte per character.
            w.u8(std::uint8_t((*byte)[0]));
            return {};
        }
        case S7DataType::WChar: {
            const auto cps = utf8::code_points(text);
            // A WChar is a single UTF-16 unit. A character above 0xFFFF would need two, and a
            // surrogate is only half of such a pair, so neither can be written.
            if (cps.size() != 1 || cps[0] > 0xFFFF || (cps[0] >= 0xD800 && cps[0] <= 0xDFFF) || utf8::sanitize(text) != text)
                return Refused("'" + text + "' is not one character for WChar");
            w.u16(std::uint16_t(cps[0]));
            return {};
        }
        case S7DataType::WString: {
            std::vector<std::uint16_t> units;
            for (char32_t c : utf8::code_points(text)) {
                // Splits a character above 0xFFFF into a surrogate pair. For U+1F600 the remainder
                // is 0xF600: its upper bits 0x3D give 0xD83D and its low ten bits 0x200 give
                // 0xDE00.
                if (c >= 0x10000) {
                    units.push_back(std::uint16_t(0xD800 + ((c - 0x10000) >> 10)));
                    units.push_back(std::uint16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
                } else {
                    units.push_back(std::uint16_t(c));
                }
            }
            // The length field has 16 bits and counts UTF-16 units, so a character written as a
            // pair counts twice.
            if (units.size() > 0xFFFF) return Refused("text of " + std::to_string(units.size()) + " characters is too long for a WString");
            // The header is the capacity, then the length, two bytes each. decode_value reads the
            // length at offset 2 and the text from offset 4, so both sides must change together.
            w.u16(capacity).u16(std::uint16_t(units.size()));
            for (auto u : units) w.u16(u);
            return {};
        }
        case S7DataType::Date:
        case S7DataType::TimeOfDay:
        case S7DataType::DateAndTime:
        case S7DataType::DTL:
        case S7DataType::LTimeOfDay:
        case S7DataType::LDateAndTime: return put_date_time(w, type, text);
        case S7DataType::String: {
            // One byte per character in the PLC's code page, so the length is the characters'.
            auto bytes = encode_code_page(text, page);
            if (!bytes) return Refused(bytes.error());
            if (bytes->size() > 254)
                return Refused("text of " + std::to_string(bytes->size()) + " characters is longer than an S7 String can hold (254)");
            // The String header is two single bytes, capacity and then length; decode_value finds
            // the text from offset 2.
            w.u8(std::uint8_t(capacity)).u8(std::uint8_t(bytes->size())).text(*bytes);
            return {};
        }
        default: return Refused("a text is no value of " + std::string(type.name()));
    }
}

// Handles the values held as int64: signed integers, times, timers and counters. It also takes an
// unsigned type that carries such a payload, and checks the value against that type's width.
Put put_signed(ByteWriter& w, S7DataType type, std::int64_t v) {
    const auto out_of_range = [&](const std::string& range) {
        return Refused(std::to_string(v) + " is out of range for " + std::string(type.name()) + " (" + range + ")");
    };
    switch (type) {
        case S7DataType::S5Time:
        case S7DataType::Timer: {
            // The sign is tested before the cast, since -1 would turn into 2^64-1.
            const auto word = v < 0 ? std::nullopt : forms::s5time_word(std::uint64_t(v));
            if (!word) return out_of_range("0 to " + std::to_string(forms::kS5TimeMaxMs));
            // Three digits on a time base: a value between its steps would be written as another.
            if (forms::s5time_ms(*word) != std::uint64_t(v))
                return Refused(std::to_string(v) + " ms is no step of the " + std::string(type.name()) +
                               "'s time base (the nearest is " + std::to_string(forms::s5time_ms(*word)) + " ms)");
            w.u16(*word);
            return {};
        }
        case S7DataType::Counter:
            // The counter's word has room for three decimal digits, so the range is checked before
            // they are packed.
            if (v < 0 || v > 999) return out_of_range("0 to 999");
            w.u16(forms::to_bcd3(std::uint32_t(v)));
            return {};
        default: {
            // Signed types take the two's complement of their width, unsigned ones their magnitude.
            const bool is_signed = type == S7DataType::SInt || type == S7DataType::Int || type == S7DataType::DInt ||
                                   type == S7DataType::Time || type == S7DataType::LInt || type == S7DataType::LTime;
            const bool is_unsigned = type == S7DataType::Byte || type == S7DataType::USInt || type == S7DataType::Word ||
                                     type == S7DataType::UInt || type == S7DataType::DWord || type == S7DataType::UDInt ||
                                     type == S7DataType::ULInt || type == S7DataType::LWord;
            if (!is_signed && !is_unsigned) return Refused("a whole number is no value of " + std::string(type.name()));
            // The limits below follow from the width, which saves a table: 16 bits give -32768 to
            // 32767 for a signed type and 0 to 65535 for an unsigned one.
            const std::size_t bits = 8 * type.element_size();
            // The 64-bit types are kept apart because the shifts below would overflow. Any int64
            // fits a signed one, and for an unsigned one only a negative value is wrong.
            if (bits < 64) {
                const std::int64_t lo = is_signed ? -(std::int64_t(1) << (bits - 1)) : 0;
                const std::int64_t hi = is_signed ? (std::int64_t(1) << (bits - 1)) - 1 : (std::int64_t(1) << bits) - 1;
                if (v < lo || v > hi) return out_of_range(std::to_string(lo) + " to " + std::to_string(hi));
            } else if (is_unsigned && v < 0) {
                return out_of_range("0 to " + std::to_string(std::numeric_limits<std::uint64_t>::max()));
            }
            // The cast keeps the two's complement bits, and put_n takes the low bytes: -2 as an
            // Int is written as FF FE.
            put_n(w, std::uint64_t(v), type.element_size());
            return {};
        }
    }
}

// Bytes of a date or time type; a wrong BCD digit or a field out of range is refused, never shown as a date.
std::expected<S7Value, std::string> decode_date_time(std::span<const std::uint8_t> b, S7DataType type) {
    auto text = [&](std::string s) { return S7Value::of(type, std::move(s)); };
    auto refused = [&](const DateTimeFault& f) {
        return std::unexpected("not a " + std::string(type.name()) + ": " + f.text());
    };
    switch (type) {
        // Each 16-bit count is a valid day, from 1990-01-01 to 2169-06-06, so this case has
        // nothing to refuse.
        case S7DataType::Date: return text(date_text(date_from_days_since_1990(wire::be16(b, 0))));
        case S7DataType::TimeOfDay: {
            const std::uint32_t ms = wire::be32(b, 0);
            // A count of a day or more is no time of day. The fault names the hour it would be:
            // 90,000,000 ms is reported as hour 25.
            if (ms >= kMsPerDay) return refused({DateTimeFault::OutOfRange, DateTimeField::Hour, ms / 3'600'000});
            // A count below one day lands on the epoch's first day, and only the time part of the
            // result is used.
            return text(time_of_day_text(PlcDateTime::from_epoch_ms(ms)));
        }
        case S7DataType::DateAndTime: {
            // first needs at least that many bytes in b. decode_value provides for it by emptying
            // shorter input and passing a full-size buffer in its place.
            const auto t = decode_bcd_date_time(b.first<kBcdDateTimeSize>());
            if (!t) return refused(t.error());
            return text(t->iso_text(3));
        }
        case S7DataType::LTimeOfDay: {
            const auto ns = be_n(b, 8);
            // Even the largest 64-bit count is only 5,124,095 hours, so the cast to 32 bits keeps
            // the reported hour.
            if (ns >= kNsPerDay) return refused({DateTimeFault::OutOfRange, DateTimeField::Hour, std::uint32_t(ns / 3'600'000'000'000ull)});
            PlcDateTime t;
            t.hour = unsigned(ns / 3'600'000'000'000ull);
            // Whole minutes since midnight, less the full hours; the hour above needs no such step
            // because ns is already below one day.
            t.minute = unsigned(ns / 60'000'000'000ull % 60);
            t.second = unsigned(ns / 1'000'000'000ull % 60);
            t.nanosecond = std::uint32_t(ns % 1'000'000'000ull);
            return text(long_time_of_day_text(t));
        }
        case S7DataType::LDateAndTime: {
            const auto ns = be_n(b, 8);
            // Beyond 2262 the nanoseconds no longer fit the signed count the CPU keeps.
            if (ns > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
                return refused({DateTimeFault::OutOfRange, DateTimeField::Year, 2262});
            return text(from_epoch_ns(ns).iso_text(9));
        }
        default: {  // DTL
            const auto t = decode_dtl(b.first<kDtlSize>());
            if (!t) return refused(t.error());
            return text(t->iso_text(9));
        }
    }
}

}  // namespace

// A text has no number, and a Bool counts as 1 or 0. 64-bit integers above 2^53 may be rounded, so
// this is not the way to get their exact value.
std::optional<double> S7Value::number() const {
    return std::visit(
        [](const auto& p) -> std::optional<double> {
            using T = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<T, std::string>) return std::nullopt;
            else if constexpr (std::is_same_v<T, bool>) return p ? 1.0 : 0.0;
            else return static_cast<double>(p);
        },
        v);
}

std::string format_real(float f) {
    char buf[64];
    // to_chars gives the shortest text that reads back as the same float, so 0.1f prints as 0.1
    // and not with the extra digits of its double. The buffer is longer than any such text, which
    // is why the error code goes unread.
    auto r = std::to_chars(buf, buf + sizeof buf, f);
    return std::string(buf, r.ptr);
}

// The form follows the payload held, not the S7 type. Null stands for a number JSON cannot
// express, and the overload for an optional uses it for an absent value too.
Json to_json_value(const S7Value& value) {
    return std::visit(
        [](const auto& p) -> Json {
            using T = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<T, float>) {
                // JSON has no notation for NaN or infinity.
                if (!std::isfinite(p)) return nullptr;
                // The shortest float text, parsed as a double, prints back as that same text.
                return std::strtod(format_real(p).c_str(), nullptr);
            } else if constexpr (std::is_same_v<T, double>) {
                if (!std::isfinite(p)) return nullptr;
                return p;  // printed in the shortest form that reads back the same
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                // The magnitude is formed in unsigned arithmetic because the smallest int64 cannot
                // be negated.
                const std::uint64_t magnitude = p < 0 ? std::uint64_t(0) - std::uint64_t(p) : std::uint64_t(p);
                // 9007199254740993 is 2^53 + 1 and goes out as a text, while 2^53 itself is still
                // a number. number_of reads such a text back digit by digit, so nothing is lost on
                // the return.
                if (magnitude > kExactInJson) return std::to_string(p);
                return p;
            } else if constexpr (std::is_same_v<T, std::uint64_t>) {
                if (p > kExactInJson) return std::to_string(p);
                return p;
            } else if constexpr (std::is_same_v<T, std::string>) {
                // The JSON library throws when it prints a string that is not valid UTF-8, so the
                // text is put in order first.
                return Json(utf8::sanitize(p));
            } else {
                return Json(p);
            }
        },
        value.v);
}
Json to_json_value(const std::optional<S7Value>& value) {
    return value ? to_json_value(*value) : Json(nullptr);
}

// The payload's C++ type decides how the bytes are written. Only int64 and text payloads are also
// led by the S7 type, and only they can be refused while writing; the width check at the end
// covers the rest.
std::expected<std::vector<std::uint8_t>, std::string> encode_value(const S7Value& value, std::uint8_t bit,
                                                                  std::uint16_t string_capacity, CodePage code_page) {
    ByteWriter w;
    const S7DataType type = value.type();
    // Starts out as success, so the branches that cannot fail need not touch it.
    Put put;
    std::visit(
        [&](const auto& p) {
            using T = std::decay_t<decltype(p)>;
            // Gives one byte with just this bit set or clear: bit 3 is 0x08 when true. The
            // neighbouring bits come out as 0, so the byte is not a copy of what the PLC holds
            // there.
            if constexpr (std::is_same_v<T, bool>) w.u8(p ? std::uint8_t(1u << (bit % 8)) : 0);
            else if constexpr (std::is_same_v<T, std::uint8_t>) w.u8(p);
            else if constexpr (std::is_same_v<T, std::uint16_t>) w.u16(p);
            else if constexpr (std::is_same_v<T, std::uint32_t>) w.u32(p);
            else if constexpr (std::is_same_v<T, float>) w.u32(std::bit_cast<std::uint32_t>(p));
            else if constexpr (std::is_same_v<T, double>) put_n(w, std::bit_cast<std::uint64_t>(p), 8);
            else if constexpr (std::is_same_v<T, std::uint64_t>) put_n(w, p, 8);
            else if constexpr (std::is_same_v<T, std::int64_t>) put = put_signed(w, type, p);
            else put = put_text(w, type, p, string_capacity, code_page);
        },
        value.v);
    if (!put) return std::unexpected(std::move(put.error()));
    auto bytes = w.take();
    // A payload of another width than its type (a Word holding one byte, say) would shift every byte after it.
    if (!type.is_text() && bytes.size() != type.element_size())
        return std::unexpected("a value of " + std::to_string(bytes.size()) + " bytes is no " + std::string(type.name()));
    return bytes;
}

// Missing bytes are no error: empty input, or input shorter than the type, decodes as the type's
// zero value, first date or empty text. An error comes back only for bytes that are present but
// hold no valid value.
std::expected<S7Value, std::string> decode_value(std::span<const std::uint8_t> b, S7DataType type, std::uint8_t bit,
                                                 CodePage code_page) {
    const std::size_t size = type.element_size();
    // A partial number would be read with its bytes in the wrong places, so three bytes of a DInt
    // count as none. Bool needs only one byte, and the text types check their own lengths.
    if (type != S7DataType::Bool && !type.is_text() && b.size() < size) b = {};
    const bool empty = b.empty();
    // For a type wider than eight bytes, such as DTL, the leading bytes shift out; those types
    // decode from b and do not use raw.
    const std::uint64_t raw = empty ? 0 : be_n(b, size);
    switch (type) {
        case S7DataType::Bool: return S7Value::boolean(!empty && ((b[0] >> (bit % 8)) & 1));
        case S7DataType::Byte: return S7Value::byte(std::uint8_t(raw));
        case S7DataType::Word: return S7Value::word(std::uint16_t(raw));
        case S7DataType::DWord: return S7Value::dword(std::uint32_t(raw));
        case S7DataType::Real: return S7Value::real(std::bit_cast<float>(std::uint32_t(raw)));
        case S7DataType::USInt: return S7Value::of(type, std::uint8_t(raw));
        case S7DataType::UInt: return S7Value::of(type, std::uint16_t(raw));
        case S7DataType::UDInt: return S7Value::of(type, std::uint32_t(raw));
        // Signed types are all held as int64, the payload put_signed expects when the value is
        // written back. The narrow step comes first, so 0xFF becomes -1 and not 255.
        case S7DataType::SInt: return S7Value::of(type, std::int64_t(sign_extend<std::int8_t>(raw)));
        case S7DataType::Int: return S7Value::of(type, std::int64_t(sign_extend<std::int16_t>(raw)));
        case S7DataType::DInt:
        case S7DataType::Time: return S7Value::of(type, std::int64_t(sign_extend<std::int32_t>(raw)));
        case S7DataType::LInt:
        case S7DataType::LTime: return S7Value::of(type, sign_extend<std::int64_t>(raw));
        case S7DataType::ULInt:
        case S7DataType::LWord: return S7Value::of(type, raw);
        case S7DataType::LReal: return S7Value::of(type, std::bit_cast<double>(raw));
        case S7DataType::S5Time:
        case S7DataType::Timer:
        case S7DataType::Counter: {
            // Three BCD digits: a nibble above 9 holds no count, so the word is refused, never read as one.
            const auto word = std::uint16_t(raw);
            if (!forms::is_bcd3(word)) return std::unexpected("not a " + std::string(type.name()) + ": the word " + hex4(word) + " is not BCD");
            if (type == S7DataType::Counter) return S7Value::of(type, std::int64_t(forms::bcd3(word)));
            // Held in milliseconds, the unit that integer_range and put_signed use for these
            // types.
            return S7Value::of(type, std::int64_t(forms::s5time_ms(word)));
        }
        case S7DataType::Char: return S7Value::of(type, empty ? std::string() : code_page_char(b[0], code_page));
        case S7DataType::WChar: {
            // A named variable, because the span below needs an address to point at.
            const std::uint16_t unit = std::uint16_t(raw);
            return S7Value::of(type, empty ? std::string() : utf8::from_utf16(std::span(&unit, 1)));
        }
        case S7DataType::String: {
            // The second byte is the length in use: 10, 3, 'a', 'b', 'c' needs 2 + 3 = 5 bytes and
            // has them. A header that promises more than is there gives an empty text, not a cut
            // one.
            if (b.size() < 2 || std::size_t(2 + b[1]) > b.size()) return S7Value::string("");
            return S7Value::string(decode_code_page(b.subspan(2, b[1]), code_page));
        }
        case S7DataType::WString: {
            // The size is tested first so that the length at offset 2 is there to be read. The
            // length counts two-byte units, hence the doubling.
            if (b.size() < 4 || 4 + 2 * std::size_t(wire::be16(b, 2)) > b.size()) return S7Value::of(type, std::string());
            std::vector<std::uint16_t> units(wire::be16(b, 2));
            for (std::size_t i = 0; i < units.size(); ++i) units[i] = wire::be16(b, 4 + 2 * i);
            return S7Value::of(type, utf8::from_utf16(units));
        }
        case S7DataType::Date:
        case S7DataType::TimeOfDay:
        case S7DataType::DateAndTime:
        case S7DataType::DTL:
        case S7DataType::LTimeOfDay:
        case S7DataType::LDateAndTime: {
            if (empty) {
                // No bytes at all: the type's first date, as for the numbers' zero.
                std::vector<std::uint8_t> zeros(size);
                // DateAndTime and DTL store month and day as such, and zeros would be neither, so
                // their first date is spelled out. For the other types zero bytes already mean the
                // first date or midnight.
                if (type == S7DataType::DateAndTime) zeros = {0x90, 0x01, 0x01, 0, 0, 0, 0, 0x02};
                if (type == S7DataType::DTL) zeros = {0x07, 0xB2, 1, 1, 5, 0, 0, 0, 0, 0, 0, 0};
                return decode_date_time(zeros, type);
            }
            return decode_date_time(b, type);
        }
    }
    // Reached only by a type that matches no case. The switch has no default, which lets a
    // compiler warn when a new type is added without one.
    return S7Value::byte(0);
}

}  // namespace ostra::s7
