/*
 * Reads simulator templates from JSON and serves the built-in ones. Parsing checks each template
 * down to its points, code blocks and source file, and gives up at the first fault with a text
 * saying where it lies, so a caller gets the whole list or none of it. The built-in list goes
 * through the same parser once, on first use, and lookups by key point into that list.
 */
#include "vantrel/sim_templates.hpp"

namespace vantrel::sim {

namespace {
using Json = nlohmann::ordered_json;

// A missing key and a value of the wrong type give the same error. Whole numbers pass as well as
// fractions, since both count as JSON numbers.
std::expected<double, std::string> number(const Json& o, const char* key, const std::string& where) {
    auto it = o.find(key);
    if (it == o.end() || !it->is_number()) return std::unexpected(where + ": '" + key + "' must be a number");
    return it->get<double>();
}
std::expected<std::string, std::string> text(const Json& o, const char* key, const std::string& where) {
    auto it = o.find(key);
    if (it == o.end() || !it->is_string()) return std::unexpected(where + ": '" + key + "' must be a text");
    return it->get<std::string>();
}

// Fills the point group by group: the required texts, the required numbers, then the optional
// bounds and bit timing. The period is checked before 'on', which is measured against it.
std::expected<TemplatePoint, std::string> parse_point(const Json& j, const std::string& where) {
    if (!j.is_object()) return std::unexpected(where + ": not an object");
    TemplatePoint p;
    // Each pair holds a pointer to a field of p and its JSON key, so the assignment in the loop
    // writes straight into p.
    for (auto [field, key] : {std::pair{&p.key, "key"}, {&p.address, "address"}, {&p.data_type, "data_type"}}) {
        auto v = text(j, key, where);
        if (!v) return std::unexpected(v.error());
        *field = std::move(*v);
    }
    for (auto [field, key] : {std::pair{&p.base, "base"}, {&p.variance, "variance"}, {&p.noise, "noise"},
                              {&p.period, "period"}}) {
        auto v = number(j, key, where);
        if (!v) return std::unexpected(v.error());
        *field = *v;
    }
    // A bound left out stays unset, and value_at then does not limit the curve on that side.
    for (auto [field, key] : {std::pair{&p.min, "min"}, {&p.max, "max"}}) {
        if (!j.contains(key)) continue;
        auto v = number(j, key, where);
        if (!v) return std::unexpected(v.error());
        *field = *v;
    }
    // A zero period would divide the sine's argument by zero.
    if (!(p.period > 0)) return std::unexpected(where + ": 'period' must be positive");
    const auto flag = j.find("isBool");
    // Either the flag or the data type marks a bit. An 'isBool' that is not a JSON boolean counts
    // as absent.
    p.is_bool = (flag != j.end() && flag->is_boolean() && flag->get<bool>()) || p.data_type == "Bool";
    // The on time lies at the end of the period: with 'period' 10 and 'on' 3, bool_at gives true
    // from second 7 to 10. An 'on' of 10 keeps the bit set throughout. Without 'on' the bit rests
    // at the state its base gives.
    if (j.contains("on")) {
        auto on = number(j, "on", where);
        if (!on) return std::unexpected(on.error());
        if (!p.is_bool || *on < 0 || *on > p.period)
            return std::unexpected(where + ": 'on' is a bit's seconds on in each period, 0 to 'period'");
        p.on = *on;
    }
    return p;
}
}  // namespace

// Templates keep the order of the file, because the JSON type preserves it.
std::expected<std::vector<Template>, std::string> parse_templates(const Json& file, const SourceFiles& files) {
    if (!file.is_object()) return std::unexpected("templates: not an object");
    std::vector<Template> out;
    for (const auto& [key, body] : file.items()) {
        const std::string where = "template '" + key + "'";
        if (!body.is_object()) return std::unexpected(where + ": not an object");
        Template t{key, {}, {}, {}};
        auto name = text(body, "name", where);
        auto description = text(body, "description", where);
        if (!name) return std::unexpected(name.error());
        if (!description) return std::unexpected(description.error());
        t.name = *name;
        t.description = *description;
        auto points = body.find("points");
        if (points == body.end() || !points->is_array()) return std::unexpected(where + ": 'points' must be an array");
        // Positions in error texts count from 0, so the first point is "point 0".
        for (std::size_t i = 0; i < points->size(); ++i) {
            auto p = parse_point((*points)[i], where + " point " + std::to_string(i));
            if (!p) return std::unexpected(p.error());
            t.points.push_back(std::move(*p));
        }
        // Code blocks the simulated CPU lists beside its data blocks; optional.
        if (auto blocks = body.find("code_blocks"); blocks != body.end()) {
            if (!blocks->is_array()) return std::unexpected(where + ": 'code_blocks' must be an array");
            for (std::size_t i = 0; i < blocks->size(); ++i) {
                const auto bwhere = where + " code block " + std::to_string(i);
                const auto& b = (*blocks)[i];
                if (!b.is_object()) return std::unexpected(bwhere + " must be an object");
                // A type that is absent or not a text becomes nullopt here, so the one check below
                // covers it together with unknown names.
                auto type = b.contains("type") && b["type"].is_string()
                                ? ostra::s7::BlockType::from_str_name(b["type"].get<std::string>())
                                : std::nullopt;
                if (!type || *type == ostra::s7::BlockType::DB)
                    return std::unexpected(bwhere + ": 'type' must be OB, FB, FC, SDB, SFC or SFB");
                // Negative numbers and fractions fail the unsigned test. The range is checked on
                // 64 bits, before the narrowing to 16 further down, where 65536 would turn into 0.
                if (!b.contains("number") || !b["number"].is_number_unsigned() || b["number"].get<std::uint64_t>() > 65535)
                    return std::unexpected(bwhere + ": 'number' must be 0 to 65535");
                // The name is optional: absent or not a text, it becomes an empty one.
                auto block_name = b.contains("name") && b["name"].is_string() ? b["name"].get<std::string>() : "";
                t.code_blocks.push_back({*type, b["number"].get<std::uint16_t>(), std::move(block_name)});
            }
        }
        // A source file beside the templates, optionally with numbers for DBs it names by symbol.
        if (auto source = body.find("source"); source != body.end()) {
            if (!source->is_string()) return std::unexpected(where + ": 'source' must be a file name");
            const auto name = source->get<std::string>();
            // With no lookup function given, a named source counts as not found.
            auto text = files ? files(name) : std::nullopt;
            if (!text) return std::unexpected(where + ": source file '" + name + "' not found");
            TemplateSource src{name, std::move(*text)};
            if (auto db = body.find("db"); db != body.end()) {
                if (!db->is_object()) return std::unexpected(where + ": 'db' must be an object of DB numbers by name");
                // The numbers are copied as JSON; here it matters only that they form an object.
                src.db = *db;
            }
            t.source = std::move(src);
        }
        out.push_back(std::move(t));
    }
    return out;
}

}  // namespace vantrel::sim

namespace vantrel::sim {

// A const at namespace scope is private to its source file unless declared extern, so these need
// the keyword to refer to data defined elsewhere.
extern const std::string_view kTemplatesJson;
extern const std::vector<std::pair<std::string_view, std::string_view>> kTemplateSources;

// The static is built on the first call, and the language makes concurrent first callers wait for
// it. The list does not change afterwards, so references into it stay valid while the program
// runs.
const std::vector<Template>& builtin_templates() {
    static const std::vector<Template> templates = [] {
        const SourceFiles files = [](std::string_view name) -> std::optional<std::string> {
            for (const auto& [file, text] : kTemplateSources)
                if (file == name) return std::string(text);
            return std::nullopt;
        };
        // With exceptions switched off, malformed JSON yields a discarded value. That is not an
        // object, so parse_templates refuses it and the list ends up empty.
        auto parsed = parse_templates(nlohmann::ordered_json::parse(kTemplatesJson, nullptr, false), files);
        return parsed ? std::move(*parsed) : std::vector<Template>{};
    }();
    return templates;
}

// The key must match exactly. Null means there is no such template; otherwise the pointer leads
// into the static list and must not be freed.
const Template* find_template(std::string_view key) {
    for (const auto& t : builtin_templates())
        if (t.key == key) return &t;
    return nullptr;
}

}  // namespace vantrel::sim
