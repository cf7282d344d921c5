#include "ostra/s7/plus/value_convert.hpp"

#include <bit>

#include "ostra/s7/utf8.hpp"

namespace ostra::s7::plus {

namespace {

std::string type_name(const LeafType& leaf) { return std::string(leaf.type.name()); }

bool is_string(S7DataType t) { return t == S7DataType::String || t == S7DataType::WString; }
bool is_byte_array(S7DataType t) { return t == S7DataType::String || t == S7DataType::DateAndTime; }

std::uint64_t be_value(ByteSpan b) {
    std::uint64_t v = 0;
    for (auto x : b) v = (v << 8) | x;
    return v;
}

// A raw bit pattern of n bytes as the scalar of type t.
Scalar scalar_of(PType t, std::uint64_t raw, std::size_t n) {
    const unsigned bits = unsigned(n * 8);
    auto sign_extended = [&] {
        if (bits >= 64) return std::int64_t(raw);
        const std::uint64_t sign = std::uint64_t(1) << (bits - 1);
        return std::int64_t((raw ^ sign) - sign);
    };
    switch (t) {
        case PType::Bool: return raw != 0;
        case PType::SInt:
        case PType::Int:
        case PType::DInt:
        case PType::LInt:
        case PType::Timespan: return sign_extended();
        case PType::Real: return std::bit_cast<float>(std::uint32_t(raw));
        case PType::LReal: return std::bit_cast<double>(raw);
        default: return raw;
    }
}

// A scalar's bit pattern, whichever alternative holds it.
std::optional<std::uint64_t> raw_of(const Scalar& s) {
    if (const auto* b = std::get_if<bool>(&s)) return *b ? 1 : 0;
    if (const auto* u = std::get_if<std::uint64_t>(&s)) return *u;
    if (const auto* i = std::get_if<std::int64_t>(&s)) return std::uint64_t(*i);
    if (const auto* f = std::get_if<float>(&s)) return std::bit_cast<std::uint32_t>(*f);
    if (const auto* d = std::get_if<double>(&s)) return std::bit_cast<std::uint64_t>(*d);
    return std::nullopt;
}

std::string latin1_to_utf8(ByteSpan b) {
    std::string out;
    for (auto c : b) utf8::append(out, char32_t(c));
    return out;
}

}  // namespace

PType wire_type(S7DataType type) {
    switch (type) {
        case S7DataType::Bool: return PType::Bool;
        case S7DataType::Byte: return PType::Byte;
        case S7DataType::Word: return PType::Word;
        case S7DataType::DWord: return PType::DWord;
        case S7DataType::LWord: return PType::LWord;
        case S7DataType::Real: return PType::Real;
        case S7DataType::LReal: return PType::LReal;
        case S7DataType::SInt: return PType::SInt;
        case S7DataType::Int: return PType::Int;
        case S7DataType::DInt: return PType::DInt;
        case S7DataType::LInt: return PType::LInt;
        case S7DataType::USInt: return PType::USInt;
        case S7DataType::UInt: return PType::UInt;
        case S7DataType::UDInt: return PType::UDInt;
        case S7DataType::ULInt: return PType::ULInt;
        case S7DataType::Char: return PType::USInt;
        case S7DataType::WChar: return PType::UInt;
        case S7DataType::String: return PType::USInt;
        case S7DataType::WString: return PType::UInt;
        case S7DataType::DateAndTime: return PType::USInt;
        case S7DataType::Date: return PType::UInt;
        case S7DataType::Time: return PType::DInt;
        case S7DataType::TimeOfDay: return PType::UDInt;
        case S7DataType::S5Time:
        case S7DataType::Timer:
        case S7DataType::Counter: return PType::Word;
        case S7DataType::LTime: return PType::Timespan;
        case S7DataType::LTimeOfDay: return PType::ULInt;
        case S7DataType::LDateAndTime: return PType::Timestamp;
        case S7DataType::DTL: return PType::Struct;
    }
    return PType::Null;
}

std::size_t image_size(const LeafType& leaf) {
    if (leaf.type == S7DataType::String) return std::size_t(leaf.string_length) + 2;
    if (leaf.type == S7DataType::WString) return 2 * (std::size_t(leaf.string_length) + 2);
    return leaf.type.element_size();
}

std::expected<PValue, std::string> pvalue_from_image(ByteSpan bytes, std::uint8_t bit, const LeafType& leaf) {
    const std::size_t n = image_size(leaf);
    if (bytes.size() < n) return std::unexpected("the member's bytes are cut short");
    bytes = bytes.first(n);
    const PType t = wire_type(leaf.type);
    if (leaf.type == S7DataType::Bool) return PValue::scalar(PType::Bool, bool((bytes[0] >> (bit & 7)) & 1));
    if (is_byte_array(leaf.type)) {
        std::vector<Scalar> v;
        v.reserve(bytes.size());
        for (auto b : bytes) v.emplace_back(std::in_place_type<std::uint64_t>, b);
        return PValue::array(t, std::move(v));
    }
    if (leaf.type == S7DataType::WString) {
        std::vector<Scalar> v;
        v.reserve(n / 2);
        for (std::size_t i = 0; i + 1 < n; i += 2) v.emplace_back(std::in_place_type<std::uint64_t>, std::uint64_t(bytes[i] << 8 | bytes[i + 1]));
        return PValue::array(t, std::move(v));
    }
    if (leaf.type == S7DataType::DTL) {
        PValue p = PValue::structure(std::uint32_t(0x02000000 | std::uint8_t(67)), {});
        p.packed = PackedStruct{0, 0, Bytes(bytes.begin(), bytes.end())};
        return p;
    }
    return PValue::scalar(t, scalar_of(t, be_value(bytes), n));
}

std::expected<Bytes, std::string> image_from_pvalue(const PValue& value, const LeafType& leaf) {
    const std::size_t n = image_size(leaf);
    auto wrong = [&] { return std::unexpected("a value of the wrong form for " + type_name(leaf)); };
    if (is_string(leaf.type) && value.type == PType::WString) {
        // A CPU may send a string as text: rebuild the member's bytes from it.
        const auto* s = value.single();
        if (!s || !std::holds_alternative<std::string>(*s)) return wrong();
        S7Value v = S7Value::of(leaf.type, std::get<std::string>(*s));
        auto p = to_pvalue(v, leaf);
        if (!p) return std::unexpected(p.error());
        return image_from_pvalue(*p, leaf);
    }
    if (is_byte_array(leaf.type) || leaf.type == S7DataType::WString) {
        const unsigned width = leaf.type == S7DataType::WString ? 2 : 1;
        if (!value.is_array() || value.values.size() * width != n)
            return std::unexpected("expected " + std::to_string(n / width) + " elements for " + type_name(leaf) + ", got " +
                                   std::to_string(value.values.size()));
        Bytes out;
        for (const auto& s : value.values) {
            const auto raw = raw_of(s);
            if (!raw || (*raw >> (8 * width))) return wrong();
            if (width == 2) out.push_back(std::uint8_t(*raw >> 8));
            out.push_back(std::uint8_t(*raw));
        }
        if (is_string(leaf.type)) {
            // Max and length as the member allows them, so a bad write cannot make a string overrun.
            const std::size_t max = width == 2 ? std::size_t(out[0] << 8 | out[1]) : out[0];
            const std::size_t len = width == 2 ? std::size_t(out[2] << 8 | out[3]) : out[1];
            if (max != leaf.string_length || len > max)
                return std::unexpected("a string of " + std::to_string(len) + " characters for a member of " +
                                       std::to_string(leaf.string_length));
        }
        return out;
    }
    if (leaf.type == S7DataType::DTL) {
        if (!value.packed || value.packed->bytes.size() != n) return wrong();
        return value.packed->bytes;
    }
    const auto* s = value.single();
    if (!s) return wrong();
    const auto raw = raw_of(*s);
    if (!raw) return wrong();
    if (leaf.type == S7DataType::Bool) return Bytes{std::uint8_t(*raw ? 1 : 0)};
    // Floats stay floats: a Real never comes from an integer's bits, or the other way.
    const bool want_float = leaf.type == S7DataType::Real || leaf.type == S7DataType::LReal;
    const bool got_float = std::holds_alternative<float>(*s) || std::holds_alternative<double>(*s);
    if (want_float != got_float) return wrong();
    if (leaf.type == S7DataType::LReal && std::holds_alternative<float>(*s))
        return image_from_pvalue(PValue::scalar(PType::LReal, double(std::get<float>(*s))), leaf);
    if (leaf.type == S7DataType::Real && std::holds_alternative<double>(*s)) return wrong();
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) out[n - 1 - i] = std::uint8_t(*raw >> (8 * i));
    // A value wider than the member's bytes would be cut: refuse rather than store another number.
    if (n < 8) {
        const bool negative = std::holds_alternative<std::int64_t>(*s) && std::get<std::int64_t>(*s) < 0;
        const std::uint64_t high = *raw >> (8 * n);
        const std::uint64_t all = (std::uint64_t(1) << (64 - 8 * n)) - 1;
        if (!(high == 0 || (negative && high == all))) return std::unexpected("the value does not fit " + type_name(leaf));
    }
    return out;
}

std::expected<PValue, std::string> to_pvalue(const S7Value& value, const LeafType& leaf) {
    if (value.type() != leaf.type && !(is_string(leaf.type) && std::holds_alternative<std::string>(value.v)))
        return std::unexpected("a " + std::string(value.type().name()) + " value for a " + type_name(leaf) + " member");
    if (leaf.type == S7DataType::String) {
        // The CPU's String holds one byte a character, Latin-1.
        const auto& text = std::get<std::string>(value.v);
        Bytes b{std::uint8_t(leaf.string_length), 0};
        for (char32_t c : utf8::code_points(text)) {
            if (c > 0xFF) return std::unexpected("the PLC's String cannot hold the character U+" + std::to_string(std::uint32_t(c)));
            b.push_back(std::uint8_t(c));
        }
        const std::size_t len = b.size() - 2;
        if (len > leaf.string_length)
            return std::unexpected("a text of " + std::to_string(len) + " characters for a String[" +
                                   std::to_string(leaf.string_length) + "]");
        b[1] = std::uint8_t(len);
        b.resize(image_size(leaf), 0);
        return pvalue_from_image(b, 0, leaf);
    }
    auto encoded = encode_value(value, 0, leaf.string_length);
    if (!encoded) return std::unexpected(encoded.error());
    auto& b = *encoded;
    if (leaf.type == S7DataType::WString) {
        const std::size_t units = b.size() >= 4 ? std::size_t(b[2] << 8 | b[3]) : 0;
        if (units > leaf.string_length)
            return std::unexpected("a text of " + std::to_string(units) + " characters for a WString[" +
                                   std::to_string(leaf.string_length) + "]");
    }
    b.resize(image_size(leaf), 0);
    return pvalue_from_image(b, 0, leaf);
}

std::expected<S7Value, std::string> from_pvalue(const PValue& value, const LeafType& leaf) {
    if (leaf.type == S7DataType::String && value.type == PType::WString) {
        const auto* s = value.single();
        if (s && std::holds_alternative<std::string>(*s)) return S7Value::string(utf8::sanitize(std::get<std::string>(*s)));
    }
    auto b = image_from_pvalue(value, leaf);
    if (!b) return std::unexpected(b.error());
    if (leaf.type == S7DataType::String) {
        const std::size_t len = std::min<std::size_t>((*b)[1], b->size() - 2);
        return S7Value::string(latin1_to_utf8(ByteSpan(*b).subspan(2, len)));
    }
    return decode_value(*b, leaf.type, 0);
}

}  // namespace ostra::s7::plus
