#include "sim_points.hpp"

#include "vantrel/sim_values.hpp"

namespace vantrel::sim {

using namespace ostra::s7;
using Json = nlohmann::ordered_json;

std::expected<std::vector<S7ServerPoint>, std::string> parse_points(const Json& points) {
    if (!points.is_array()) return std::unexpected("points: expected an array of points");
    std::vector<S7ServerPoint> out;
    out.reserve(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        const auto& p = points[i];
        const std::string where = "points[" + std::to_string(i) + "]: ";
        const Json *address = nullptr, *data_type = nullptr, *value = nullptr;
        if (p.is_object()) {
            if (p.contains("address")) address = &p["address"];
            if (p.contains("data_type")) data_type = &p["data_type"];
            if (p.contains("value")) value = &p["value"];
        } else if (p.is_array() && p.size() == 3) {
            address = &p[0], data_type = &p[1], value = &p[2];
        } else {
            return std::unexpected(where + "expected an object with address, data_type and value");
        }
        if (!address || !address->is_string()) return std::unexpected(where + "'address' must be a text");
        if (!value || !value->is_number()) return std::unexpected(where + "'value' must be a number");
        if (data_type && !data_type->is_null() && !data_type->is_string())
            return std::unexpected(where + "'data_type' must be a text or null");

        const auto text = address->get<std::string>();
        auto tag = S7Tag::parse_address(text);
        if (!tag) return std::unexpected("Invalid sim address '" + text + "': " + tag.error());
        std::string type_name(tag->data_type.name());
        if (data_type && data_type->is_string()) {
            type_name = data_type->get<std::string>();
            if (auto t = S7DataType::from_str_name(type_name)) tag->data_type = *t;
        }
        out.push_back({*tag, vantrel::sim_value(type_name, value->get<double>())});
    }
    return out;
}

}  // namespace vantrel::sim
