#include "ostra/layout/block_image.hpp"

#include <algorithm>

#include "ostra/layout/literal.hpp"

namespace ostra::layout {

using ostra::s7::S7DataType;
using ostra::s7::S7Value;

namespace {
// What a member without a start value holds: zero, which for these types is no value.
std::optional<S7Value> first_value(const Elementary& e) {
    switch (e.type) {
        case S7DataType::String:
        case S7DataType::WString: return S7Value::of(e.type, std::string());
        case S7DataType::DateAndTime: return S7Value::of(e.type, std::string("1990-01-01T00:00:00.000"));
        case S7DataType::DTL: return S7Value::of(e.type, std::string("1970-01-01T00:00:00.000000000"));
        default: return std::nullopt;
    }
}
}  // namespace

std::expected<std::vector<std::uint8_t>, ParseError> block_image(const std::vector<Placed>& members, std::uint32_t length) {
    std::vector<std::uint8_t> image(length, 0);
    for (const auto& m : members) {
        std::optional<S7Value> value;
        if (m.start) {
            auto v = literal_value(*m.start, m.type);
            if (!v) return std::unexpected(ParseError{m.file, m.line, clipped(m.path) + ": " + v.error()});
            value = std::move(*v);
        } else {
            value = first_value(m.type);
        }
        if (!value) continue;
        if (m.type.type == S7DataType::Bool) {
            const bool on = std::get<bool>(value->v);
            if (m.byte < image.size()) image[m.byte] = std::uint8_t(on ? image[m.byte] | (1u << m.bit) : image[m.byte] & ~(1u << m.bit));
            continue;
        }
        // Classic projects keep their texts in Windows-1252, as the CPU they are downloaded to.
        const auto encoded = ostra::s7::encode_value(*value, 0, m.type.length);
        if (!encoded) return std::unexpected(ParseError{m.file, m.line, m.path + ": " + encoded.error()});
        const auto& bytes = *encoded;
        const auto room = std::min<std::size_t>({bytes.size(), elementary_bytes(m.type), image.size() - std::min<std::size_t>(m.byte, image.size())});
        std::copy_n(bytes.begin(), room, image.begin() + m.byte);
    }
    return image;
}

}  // namespace ostra::layout
