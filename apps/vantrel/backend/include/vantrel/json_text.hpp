#pragma once
// Parsing the raw text of command arguments. Repeated object keys are kept
// (the JSON library would silently keep one), so readers can refuse them.
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vantrel {

using Json = nlohmann::ordered_json;

// Nesting deeper than this is refused: later recursion over the value stays bounded.
enum : std::size_t { kMaxJsonDepth = 128 };

// The value, with every key of an object in text order, repeats included.
// The error is the parser's description of where and why the text is not JSON.
std::expected<Json, std::string> parse_json_keeping_duplicates(std::string_view text);

}  // namespace vantrel
