/*
 * Words the errors for JSON values that are not what a reader expected. describe_found names the
 * value's kind and, for scalars, its content; invalid_type and invalid_value put that into a
 * sentence with the expected form.
 */
#include "vantrel/json_read.hpp"

#include <charconv>
#include <cmath>

namespace vantrel {

namespace {

// A text as a quoted literal with escapes, so control characters stay visible.
std::string quoted(const std::string& s) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    // Read as unsigned so that bytes from 0x80 up do not turn negative and count as control
    // characters; UTF-8 text passes through unchanged.
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += "\\u{";
                    if (c >= 0x10) out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                    out += '}';
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

// Shortest text that reads back as the same double, always with a fraction or exponent.
std::string float_text(double d) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
    std::string s(buf, ec == std::errc() ? end : buf);
    // Drops the plus sign of the exponent, so 1e+20 reads 1e20.
    if (auto e = s.find("e+"); e != std::string::npos) s.erase(e + 1, 1);
    // Without this 2.0 would print as 2 and look like an integer in the message.
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

}  // namespace

std::string describe_found(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
        // Kept apart from the signed case so that numbers above the signed 64-bit range print
        // correctly.
        case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
        case Json::value_t::number_float: return "floating point `" + float_text(v.get<double>()) + "`";
        case Json::value_t::string: return "string " + quoted(v.get<std::string>());
        // Arrays and objects are named by kind only, which keeps the message short however large
        // they are.
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        case Json::value_t::binary: return "byte array";
        case Json::value_t::discarded: break;
    }
    return "unknown value";
}

// A string "x" where a list was wanted gives: invalid type: string "x", expected a sequence.
std::string invalid_type(const Json& v, std::string_view expected) {
    return "invalid type: " + describe_found(v) + ", expected " + std::string(expected);
}

std::string invalid_value(const Json& v, std::string_view expected) {
    return "invalid value: " + describe_found(v) + ", expected " + std::string(expected);
}

}  // namespace vantrel
