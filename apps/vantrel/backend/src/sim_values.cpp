#include "vantrel/sim_values.hpp"

#include <algorithm>
#include <cmath>

namespace vantrel {

using ostra::s7::S7DataType;
using ostra::s7::S7Value;

std::expected<S7Value, std::string> sim_value(S7DataType type, const nlohmann::ordered_json& value) {
    if (value.is_number()) {
        const double x = value.get<double>();
        if (type == S7DataType::Bool) return S7Value::boolean(x != 0);
        if (const auto range = ostra::s7::value_range(type)) {
            if (value.is_number_float() || x < range->first || x > range->second) {
                const double clamped = std::isnan(x) ? 0.0 : std::clamp(x, range->first, range->second);
                return ostra::s7::value_from_json(type, clamped);
            }
        }
    }
    return ostra::s7::value_from_json(type, value);
}

}  // namespace vantrel
