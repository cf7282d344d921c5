#include "vantrel/sim_values.hpp"

#include <algorithm>
#include <cmath>

namespace vantrel {

using ostra::s7::S7DataType;
using ostra::s7::S7Tag;
using ostra::s7::S7Value;

std::expected<S7Tag, std::string> sim_tag(std::string_view address, std::optional<std::string_view> data_type) {
    // The address alone first, so its fault is told as the simulator's.
    if (auto bare = S7Tag::parse_address(address); !bare)
        return std::unexpected("Invalid sim address '" + std::string(address) + "': " + bare.error());
    auto tag = S7Tag::parse(address, data_type);
    // The tag is named after its address as the caller wrote it.
    if (tag) tag->name = std::string(address);
    return tag;
}

std::expected<std::vector<ostra::s7::S7ServerPoint>, std::string> sim_points(const std::vector<SimPointDef>& defs) {
    std::vector<ostra::s7::S7ServerPoint> points;
    points.reserve(defs.size());
    for (const auto& def : defs) {
        auto tag = sim_tag(def.address, def.data_type);
        if (!tag) return std::unexpected(tag.error());
        auto value = sim_value(tag->data_type, def.value);
        if (!value) return std::unexpected(def.address + ": " + value.error());
        points.push_back({std::move(*tag), std::move(*value)});
    }
    return points;
}

namespace {
// The simulated CPU keeps its texts in Windows-1252: a value it cannot hold is refused here, where
// the user still hears of it, and never dropped by the memory that stores it.
std::expected<S7Value, std::string> storable(std::expected<S7Value, std::string> value) {
    if (!value) return value;
    if (auto bytes = ostra::s7::encode_value(*value, 0, 254); !bytes) return std::unexpected(bytes.error());
    return value;
}
}  // namespace

std::expected<S7Value, std::string> sim_value(S7DataType type, const nlohmann::ordered_json& value) {
    if (value.is_number()) {
        const double x = value.get<double>();
        if (type == S7DataType::Bool) return S7Value::boolean(x != 0);
        if (const auto range = ostra::s7::value_range(type)) {
            if (value.is_number_float() || x < range->first || x > range->second) {
                double clamped = std::isnan(x) ? 0.0 : std::clamp(x, range->first, range->second);
                // A generator's curve is continuous; an integer point takes its nearest whole value.
                if (type != S7DataType::Real && type != S7DataType::LReal) clamped = std::round(clamped);
                return storable(ostra::s7::value_from_json(type, clamped));
            }
        }
    }
    return storable(ostra::s7::value_from_json(type, value));
}

}  // namespace vantrel
