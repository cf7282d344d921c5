#include "vantrel/sim_values.hpp"

#include "vantrel/tag_values.hpp"

namespace vantrel {

using ostra::s7::S7DataType;

ostra::s7::S7Value sim_value(std::string_view type_name, double x) {
    auto type = S7DataType::from_str_name(type_name);
    if (!type || *type == S7DataType::String) return coerce_value(S7DataType::Real, Json(x));
    return coerce_value(*type, Json(x));
}

}  // namespace vantrel
