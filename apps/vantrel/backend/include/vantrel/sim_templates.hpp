#pragma once
// The simulator templates, read from the one data file the page shares: named
// sets of points, each with the curve the signal generator gives it.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ostra/s7/server.hpp"

namespace vantrel::sim {

struct TemplatePoint {
    std::string key;
    std::string address;
    std::string data_type;  // "Real", "Bool" or "Word"
    double base = 0;
    double variance = 0;
    double noise = 0;
    double period = 1;  // seconds, always positive
    std::optional<double> min, max;
    bool is_bool = false;  // "isBool" or a Bool data type
    // A bit with "on": true for that many seconds at the end of every period, false before; without it the bit holds its base.
    std::optional<double> on;
};

// A project source whose DBs the simulator serves with their start values
// before the points are written; `db` numbers DBs the source names by symbol.
struct TemplateSource {
    std::string name;
    std::string text;
    nlohmann::ordered_json db = nlohmann::ordered_json::object();
};

struct Template {
    std::string key;
    std::string name;
    std::string description;
    std::vector<TemplatePoint> points;
    std::vector<ostra::s7::S7ServerCodeBlock> code_blocks = {};
    std::optional<TemplateSource> source = {};
};

// A source file's text by the name a template gives it; nullopt when there is none.
using SourceFiles = std::function<std::optional<std::string>(std::string_view name)>;

// The templates in file order; the error names the template or point at fault.
// A template's "source" is looked up in `files`.
std::expected<std::vector<Template>, std::string> parse_templates(const nlohmann::ordered_json& file,
                                                                  const SourceFiles& files = {});
// The templates built into this program.
const std::vector<Template>& builtin_templates();
const Template* find_template(std::string_view key);

}  // namespace vantrel::sim
