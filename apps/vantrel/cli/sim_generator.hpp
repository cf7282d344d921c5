#pragma once
// The simulator templates (read from the one data file the UI shares) and the
// signal generator that turns a template point and a time into a value.
#include <expected>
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
    double period = 1;
    std::optional<double> min, max;
    bool is_bool = false;
};

struct Template {
    std::string key;
    std::string name;
    std::string description;
    std::vector<TemplatePoint> points;
    std::vector<ostra::s7::S7ServerCodeBlock> code_blocks = {};
};

// The templates in file order; the error names the template or point at fault.
std::expected<std::vector<Template>, std::string> parse_templates(const nlohmann::ordered_json& file);
// The templates built into this program.
const std::vector<Template>& builtin_templates();
const Template* find_template(std::string_view key);

// A Bool point's state t seconds after the start: "fault" is off for the first
// 30 s, on for the next 30 s and so on; other bits hold their base.
bool bool_at(const TemplatePoint& p, double t);
// A number point's value t seconds after the start, with r uniform in [0, 1):
// base + sine of the period times the variance + noise, then clamped.
double value_at(const TemplatePoint& p, double t, double r);

}  // namespace vantrel::sim
