// Parsing of S7 tag addresses in the usual notation (DB1.DBD0, MW50, I0.7).
#include <charconv>
#include <limits>
#include <vector>

#include "ostra/s7/types.hpp"

namespace ostra::s7 {

namespace {

// An optional leading '+', then decimal digits only, within T's range.
template <class T>
std::optional<T> parse_unsigned(std::string_view s) {
    // Only one sign is removed, so "+5" is 5 while "++5" fails the digit check below.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    for (char c : s)
        if (c < '0' || c > '9') return std::nullopt;
    // Parsed wide and compared with T's maximum afterwards: "300" for a one-byte T is refused,
    // where a direct cast would wrap it to 44.
    unsigned long long v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || p != s.data() + s.size() || v > std::numeric_limits<T>::max()) return std::nullopt;
    return static_cast<T>(v);
}

// Gives at least one part, and empty parts are kept: "1." yields "1" and "". The parts are views
// into s, which must outlive them.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        auto dot = s.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, dot - start));
        start = dot + 1;
    }
}

// These message helpers quote the address as parse_address holds it, trimmed and in upper case.
std::string unsupported(const std::string& s) {
    return "Unsupported tag address format: '" + s + "'. Use DB<n>.DBx<m>, Ix, Qx, Mx, T<n> or C<n> format.";
}
std::string bad_db(const std::string& s) { return "Invalid DB number in '" + s + "'"; }
std::string bad_offset(const std::string& s) { return "Invalid offset in '" + s + "'"; }
std::string bad_bit(const std::string& s) { return "Invalid bit offset in '" + s + "'"; }

std::string bit_range(const std::string& s, unsigned bit) {
    return "Bit " + std::to_string(bit) + " in '" + s + "' does not exist: a byte has bits 0 to 7";
}

// The process image of the largest S7 CPUs: 32 KiB of inputs and of outputs.
constexpr std::uint16_t kLastIoByte = 32767;

// Returns the error text, or nullopt when the tag fits or lies in another area. The tag's type and
// offset must be set before the call.
std::optional<std::string> io_range(const S7Tag& tag, const std::string& s) {
    if (tag.area != S7Area::Input && tag.area != S7Area::Output) return std::nullopt;
    // The last byte touched decides: a DWord at 32764 ends at 32767 and passes, at 32765 it ends
    // at 32768 and is refused. The sum is wider than 16 bits, so an offset near 65535 cannot wrap.
    const unsigned last = tag.byte_offset + unsigned(tag.data_type == S7DataType::Bool ? 1 : tag.data_type.element_size()) - 1;
    if (last <= kLastIoByte) return std::nullopt;
    return "'" + s + "' is beyond the " + (tag.area == S7Area::Input ? "inputs" : "outputs") + " of an S7 CPU (bytes 0 to " +
           std::to_string(kLastIoByte) + ")";
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

// Normalises the text, tries the data block form, and then goes by the first letter: T and C take
// a number, while I, Q, M and V take a bit or byte address. Each failure returns a message naming
// the part that was wrong.
std::expected<S7Tag, std::string> S7Tag::parse_address(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    // An own copy is needed for upper-casing, and the views taken below point into it.
    std::string s(text);
    for (auto& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    if (s.empty()) return std::unexpected(unsupported(s));

    if (s.size() >= 2 && s.starts_with("DB")) {
        // "DB1.DBX0.3" splits into "1", "DBX0" and "3". "DB1" alone has one part and ends as
        // unsupported further down.
        auto parts = split_dots(std::string_view(s).substr(2));
        if (parts.size() > 1) {
            auto db = parse_unsigned<std::uint16_t>(parts[0]);
            if (!db) return std::unexpected(bad_db(s));
            if (*db == 0) return std::unexpected("DB numbers start at 1, not 0, in '" + s + "'");
            auto p2 = parts[1];
            // The size test comes first because p2[2] is read next. The letter test leaves only X,
            // B, W and D, so the default case in the switch means D.
            if (p2.size() >= 3 && p2.starts_with("DB") && std::string_view("XBWD").find(p2[2]) != std::string_view::npos) {
                S7Tag tag;
                tag.area = S7Area::DataBlock;
                tag.db_number = *db;
                switch (p2[2]) {
                    case 'X': tag.data_type = S7DataType::Bool; break;
                    case 'B': tag.data_type = S7DataType::Byte; break;
                    case 'W': tag.data_type = S7DataType::Word; break;
                    default: tag.data_type = S7DataType::DWord; break;
                }
                auto off = parse_unsigned<std::uint16_t>(p2.substr(3));
                if (!off) return std::unexpected(bad_offset(s));
                tag.byte_offset = *off;
                // Only a bit address has a part after the offset, and only one.
                if (parts.size() > (p2[2] == 'X' ? 3u : 2u)) return std::unexpected(bad_offset(s));
                // The bit is optional here: DB1.DBX4 is accepted and keeps the tag's default bit.
                if (p2[2] == 'X' && parts.size() > 2) {
                    auto bit = parse_unsigned<std::uint8_t>(parts[2]);
                    if (!bit) return std::unexpected(bad_bit(s));
                    // Bits 8 to 255 parse as numbers and are refused here, so the message can name
                    // the bit; larger ones already failed as an invalid bit offset.
                    if (*bit > 7) return std::unexpected(bit_range(s, *bit));
                    tag.bit = *bit;
                }
                return tag;
            }
        }
        // Falls through to the area form, which rejects a leading 'D'.
    }

    S7Tag tag;
    tag.db_number = 0;
    // Tested before the switch because these areas have no width letters or bits.
    if (s[0] == 'T' || s[0] == 'C') {
        // A timer or counter by number: T5, C12.
        tag.area = s[0] == 'T' ? S7Area::Timer : S7Area::Counter;
        tag.data_type = s[0] == 'T' ? S7DataType::Timer : S7DataType::Counter;
        auto number = parse_unsigned<std::uint16_t>(std::string_view(s).substr(1));
        if (!number) return std::unexpected(s.size() == 1 ? unsupported(s) : bad_offset(s));
        // For these two areas the field holds the timer or counter number, not a byte position: T5
        // stores 5.
        tag.byte_offset = *number;
        return tag;
    }
    switch (s[0]) {
        case 'I': tag.area = S7Area::Input; break;
        case 'Q': tag.area = S7Area::Output; break;
        case 'M': tag.area = S7Area::Marker; break;
        // V memory of the S7-200 and LOGO! is data block 1 to the protocol.
        case 'V':
            tag.area = S7Area::DataBlock;
            tag.db_number = 1;
            break;
        default: return std::unexpected(unsupported(s));
    }
    // Ensures that rest is not empty, which reading rest[0] below depends on.
    if (s.size() == 1) return std::unexpected(bad_offset(s));
    std::string_view rest = std::string_view(s).substr(1);
    if (rest.find('.') != std::string_view::npos) {
        auto parts = split_dots(rest);
        // With more dots, as in M1.2.3, control goes on to the plain form, where the dot fails the
        // digit check and gives the invalid offset message.
        if (parts.size() == 2) {
            // A width letter is not allowed with a bit: MB0.1 leaves "B0" here, which is no
            // number.
            auto off = parse_unsigned<std::uint16_t>(parts[0]);
            if (!off) return std::unexpected(bad_offset(s));
            auto bit = parse_unsigned<std::uint8_t>(parts[1]);
            if (!bit) return std::unexpected(bad_bit(s));
            if (*bit > 7) return std::unexpected(bit_range(s, *bit));
            tag.byte_offset = *off;
            tag.bit = *bit;
            tag.data_type = S7DataType::Bool;
            if (auto beyond = io_range(tag, s)) return std::unexpected(*beyond);
            return tag;
        }
    }
    std::string_view offset_text = rest;
    // Without a letter the address means a byte: M50 is the same as MB50, while MW50 is a Word at
    // offset 50.
    tag.data_type = S7DataType::Byte;
    switch (rest[0]) {
        case 'B': tag.data_type = S7DataType::Byte; offset_text = rest.substr(1); break;
        case 'W': tag.data_type = S7DataType::Word; offset_text = rest.substr(1); break;
        case 'D': tag.data_type = S7DataType::DWord; offset_text = rest.substr(1); break;
        default: break;
    }
    // A letter with no number, such as MW, leaves empty text, which parse_unsigned refuses.
    auto off = parse_unsigned<std::uint16_t>(offset_text);
    if (!off) return std::unexpected(bad_offset(s));
    tag.byte_offset = *off;
    if (auto beyond = io_range(tag, s)) return std::unexpected(*beyond);
    return tag;
}

namespace {

// The address written with the letter of a width: DB1.DBD0 for 4 bytes at DB1.DBW0.
std::string with_width(const S7Tag& tag, char letter) {
    // V addresses are data block 1 by now, so VW10 is suggested back in the form DB1.DBW10. The
    // last branch stands for markers, as timers and counters return from parse before this is
    // needed.
    std::string at = tag.area == S7Area::DataBlock ? "DB" + std::to_string(tag.db_number) + ".DB"
                     : tag.area == S7Area::Input   ? "I"
                     : tag.area == S7Area::Output  ? "Q"
                                                   : "M";
    return at + letter + std::to_string(tag.byte_offset);
}

// A type longer or shorter than the address's width reads bytes that belong to
// something else, or drops some: refused, with the address that fits.
std::optional<std::string> width_mismatch(const S7Tag& tag, S7DataType type, std::string_view address) {
    const bool bit_form = tag.data_type == S7DataType::Bool;
    // Zero marks a bit address, whose width is not counted in bytes.
    const std::size_t width = bit_form ? 0 : tag.data_type.element_size();
    const std::string name(type.name());
    const std::string given = "'" + std::string(address) + "'";
    if (type == S7DataType::Bool) {
        if (bit_form) return std::nullopt;
        // Outside data blocks a bit address has no letter, so the X is cut out again: for MW4,
        // "MX4" becomes "M4" and the suggestion is M4.0.
        const std::string bit = tag.area == S7Area::DataBlock
                                    ? "DB" + std::to_string(tag.db_number) + ".DBX" + std::to_string(tag.byte_offset) + ".0"
                                    : with_width(tag, 'X').erase(1, 1) + ".0";
        return "Bool needs a bit address such as " + bit + ", not " + given;
    }
    if (bit_form) return name + " needs a byte address (B, W or D), not the bit address " + given;
    const std::size_t size = type.element_size();
    // Strings and the types longer than a double word start at a byte address of any width.
    if (type.is_text() || size > 4) return std::nullopt;
    // Real on DB1.DBD0 passes, since both are 4 bytes. On DB1.DBW0 it is 4 against 2, and the
    // message suggests DB1.DBD0.
    if (size == width) return std::nullopt;
    const char letter = size == 1 ? 'B' : size == 2 ? 'W' : 'D';
    return name + " is " + std::to_string(size) + (size == 1 ? " byte" : " bytes") + ": use " + with_width(tag, letter) +
           ", not " + given;
}

}  // namespace

// The address gives the area, the offset and a type of its own, and the type name may then replace
// that type. The address is checked first, so when both are wrong the error is about the address.
std::expected<S7Tag, std::string> S7Tag::parse(std::string_view address, std::optional<std::string_view> type_name) {
    auto tag = parse_address(address);
    if (!tag) return std::unexpected("Invalid address '" + std::string(address) + "': " + tag.error());
    // An empty name counts as none, and the type implied by the address stays: DB1.DBD0 is then a
    // DWord.
    if (!type_name || type_name->empty()) return tag;
    auto type = S7DataType::from_str_name(*type_name);
    if (!type) return std::unexpected("Unknown data type: '" + std::string(*type_name) + "'");
    const bool timer_area = tag->area == S7Area::Timer, counter_area = tag->area == S7Area::Counter;
    if (timer_area || counter_area) {
        if (*type != tag->data_type)
            return std::unexpected(std::string(timer_area ? "A timer" : "A counter") + " reads only as " +
                                   std::string(tag->data_type.name()) + ", not as " + std::string(type->name()));
        return tag;
    }
    if (*type == S7DataType::Timer || *type == S7DataType::Counter)
        return std::unexpected(std::string(type->name()) + " is only for " +
                               (*type == S7DataType::Timer ? "timer addresses (T<n>)" : "counter addresses (C<n>)"));
    // Must run before data_type is overwritten below, because the width written in the address is
    // known only from the old type.
    if (auto wrong = width_mismatch(*tag, *type, address)) return std::unexpected(*wrong);
    // The type decides the item: a bit number means something only to Bool.
    if (*type != S7DataType::Bool) tag->bit = 0;
    tag->data_type = *type;
    return tag;
}

}  // namespace ostra::s7
