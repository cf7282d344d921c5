/*
 * Turns a JSON list of simulator points into typed server points. Each entry, object or
 * three-element array, is first reduced to the same three pointers, so one set of checks serves
 * both forms. The address and optional type name then yield a tag, and the tag's data type decides
 * how the value is converted. The first error ends the whole parse, prefixed with the entry's
 * zero-based index.
 */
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
            // operator[] on a const object requires the key to exist, hence contains() first; an
            // absent member leaves its pointer null for the checks below.
            if (p.contains("address")) address = &p["address"];
            if (p.contains("data_type")) data_type = &p["data_type"];
            if (p.contains("value")) value = &p["value"];
        } else if (p.is_array() && p.size() == 3) {
            address = &p[0], data_type = &p[1], value = &p[2];
        } else {
            return std::unexpected(where + "expected an object with address, data_type and value");
        }
        if (!address || !address->is_string()) return std::unexpected(where + "'address' must be a text");
        if (!value) return std::unexpected(where + "'value' is missing");
        if (data_type && !data_type->is_null() && !data_type->is_string())
            return std::unexpected(where + "'data_type' must be a text or null");

        std::optional<std::string> type_name;
        // A null data_type counts the same as an absent one, which lets the array form leave the
        // type to the address too.
        if (data_type && data_type->is_string()) type_name = data_type->get<std::string>();
        auto tag = S7Tag::parse(address->get<std::string>(), type_name);
        if (!tag) return std::unexpected(where + tag.error());
        auto stored = vantrel::sim_value(tag->data_type, *value);
        if (!stored) return std::unexpected(where + stored.error());
        out.push_back({*tag, *stored});
    }
    return out;
}

}  // namespace vantrel::sim
