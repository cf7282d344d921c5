#include "vantrel/tag_values.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace vantrel {

using namespace ostra::s7;

std::expected<S7Tag, std::string> parse_command_address(const std::string& address) {
    auto tag = S7Tag::parse_address(address);
    if (!tag) return std::unexpected("Invalid address '" + address + "': " + tag.error());
    return tag;
}

std::expected<S7Tag, std::string> TagSpec::to_tag() const {
    auto tag = parse_command_address(address);
    if (!tag) return tag;
    if (data_type)
        if (auto t = S7DataType::from_str_name(*data_type)) tag->data_type = *t;
    tag->name = name;
    return tag;
}

namespace {

// An optionally signed decimal number with optional fraction and exponent, blanks around allowed.
std::optional<double> decimal_text(const std::string& text) {
    std::size_t b = 0, e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
    const std::string s = text.substr(b, e - b);
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++exp_digits;
        if (exp_digits == 0) return std::nullopt;
    }
    if (i != s.size()) return std::nullopt;
    return std::strtod(s.c_str(), nullptr);
}

std::optional<double> number_of(const Json& v) {
    if (v.is_number()) return v.get<double>();
    if (v.is_string()) return decimal_text(v.get<std::string>());
    return std::nullopt;
}

// Rounds halves away from zero, then clamps; NaN reads as 0.
std::uint32_t to_unsigned(double d, double max) {
    if (std::isnan(d)) return 0;
    const double r = std::round(d);
    if (r <= 0) return 0;
    if (r >= max) return static_cast<std::uint32_t>(max);
    return static_cast<std::uint32_t>(r);
}

}  // namespace

S7Value coerce_value(S7DataType type, const Json& v) {
    switch (type) {
        case S7DataType::Bool:
            if (v.is_boolean()) return S7Value::boolean(v.get<bool>());
            if (v.is_number()) return S7Value::boolean(v.get<double>() != 0);
            return S7Value::boolean(false);
        case S7DataType::Byte: return S7Value::byte(std::uint8_t(to_unsigned(number_of(v).value_or(0), 255)));
        case S7DataType::Word: return S7Value::word(std::uint16_t(to_unsigned(number_of(v).value_or(0), 65535)));
        case S7DataType::DWord: return S7Value::dword(to_unsigned(number_of(v).value_or(0), 4294967295.0));
        case S7DataType::Real: {
            const double d = number_of(v).value_or(0);
            // Beyond float's range the nearest single-precision value is infinity.
            if (std::abs(d) > double(std::numeric_limits<float>::max()) && std::isfinite(d))
                return S7Value::real(d > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity());
            return S7Value::real(static_cast<float>(d));
        }
        case S7DataType::String:
            if (v.is_string()) return S7Value::string(v.get<std::string>());
            return S7Value::string(v.dump());
    }
    return S7Value::byte(0);
}

std::expected<S7Value, std::string> coerce_value(const std::string& type_name, const Json& value) {
    auto type = S7DataType::from_str_name(type_name);
    if (!type) return std::unexpected("Unknown data type: '" + type_name + "'");
    return coerce_value(*type, value);
}

}  // namespace vantrel
