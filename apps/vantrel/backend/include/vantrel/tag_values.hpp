#pragma once
// Turning command input into tags and values: TagSpec::to_tag and coerce_value.
#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "ostra/s7/types.hpp"

namespace vantrel {

using Json = nlohmann::ordered_json;

struct TagSpec {
    std::string address;
    std::optional<std::string> data_type;
    std::optional<std::string> name;

    // Parses the address, then applies the data type name (S7Tag::parse).
    std::expected<ostra::s7::S7Tag, std::string> to_tag() const;
};

// Parses an address for a command; the error is "Invalid address '<address>': <reason>".
std::expected<ostra::s7::S7Tag, std::string> parse_command_address(const std::string& address);

// Converts a JSON value to a value of the named type exactly, or refuses it (value_from_json).
std::expected<ostra::s7::S7Value, std::string> coerce_value(const std::string& type_name, const Json& value);
// Same, for a type already looked up.
std::expected<ostra::s7::S7Value, std::string> coerce_value(ostra::s7::S7DataType type, const Json& value);

}  // namespace vantrel
