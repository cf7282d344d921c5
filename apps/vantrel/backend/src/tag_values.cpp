#include "vantrel/tag_values.hpp"

#include "vantrel/secure_device.hpp"


namespace vantrel {

using namespace ostra::s7;

// No data type is given, so the address alone has to settle it.
std::expected<S7Tag, std::string> parse_command_address(const std::string& address) {
    return S7Tag::parse(address, std::nullopt);
}

std::expected<S7Tag, std::string> TagSpec::to_tag() const {
    // A name keeps the CPU's type, whatever type the tag was given. Only a quoted one is taken
    // for a name: a mistyped address (DB1.XYZ) stays the address error it is.
    if (!address.empty() && address.front() == '"' && is_symbol_name(address)) {
        S7Tag t;
        t.symbol = address;
        t.name = name;
        return t;
    }
    auto tag = S7Tag::parse(address, data_type);
    if (tag) tag->name = name;
    return tag;
}

std::expected<S7Value, std::string> coerce_value(S7DataType type, const Json& value) {
    return value_from_json(type, value);
}

std::expected<S7Value, std::string> coerce_value(const std::string& type_name, const Json& value) {
    auto type = S7DataType::from_str_name(type_name);
    if (!type) return std::unexpected("Unknown data type: '" + type_name + "'");
    return coerce_value(*type, value);
}

}  // namespace vantrel
