// The templates file and the signal generator behind `vantrel-cli sim --template`.
#include <gtest/gtest.h>

#include "sim_generator.hpp"
#include "sim_points.hpp"

namespace vantrel::sim {
namespace {

using ostra::s7::S7DataType;
using ostra::s7::S7Value;

// The expected string pins the order of the points within each template, nine and nine; the fault
// test below relies on it by picking points by index.
TEST(SimTemplates, BuiltInFileHoldsBothTemplatesInOrder) {
    const auto& all = builtin_templates();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].key, "motor");
    EXPECT_EQ(all[0].name, "S7-1500 Motor Control (DB1)");
    EXPECT_EQ(all[1].key, "process");
    EXPECT_EQ(all[1].name, "S7-300 Process Control (DB1)");
    std::string keys;
    for (const auto& t : all)
        for (const auto& p : t.points) keys += p.key + " ";
    EXPECT_EQ(keys, "speed current temp torque power running fault runtime freq "
                    "rtemp rpress rlvl feed ph agitator valve_in valve_out cycle ");
    // Every address parses and every template point becomes a server point.
    for (const auto& t : all) {
        auto defs = nlohmann::ordered_json::array();
        // Each inner pair starts with a string, so the JSON library builds an object, and this
        // goes through the object form of parse_points.
        for (const auto& p : t.points) defs.push_back({{"address", p.address}, {"data_type", p.data_type}, {"value", p.base}});
        auto points = parse_points(defs);
        ASSERT_TRUE(points.has_value()) << t.key << ": " << points.error();
        EXPECT_EQ(points->size(), 9u);
    }
    // Compares pointers: find_template must hand out the element of the built-in list itself, not
    // a copy.
    EXPECT_EQ(find_template("process"), &all[1]);
    EXPECT_EQ(find_template("pump"), nullptr);
}

TEST(SimTemplates, ParseErrorsNameThePlace) {
    // The only point has a key but no address, so the message must carry the template's key, the
    // point's zero-based index and the field.
    auto bad = nlohmann::ordered_json::parse(R"({"x": {"name": "X", "description": "d", "points": [{"key": "a"}]}})");
    auto r = parse_templates(bad);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "template 'x' point 0: 'address' must be a text");
}

TEST(SimGenerator, FaultFollowsThirtySecondSpans) {
    const auto* motor = find_template("motor");
    ASSERT_TRUE(motor);
    const auto& running = motor->points[5];
    const auto& fault = motor->points[6];
    ASSERT_EQ(fault.key, "fault");
    // The times sit on and around the switches. By whole 30 s spans, an odd count means on: 95 s
    // is in span 3, so on, and 120.5 s is in span 4, so off. The running bit must hold its base
    // throughout.
    for (auto [t, on] : std::vector<std::pair<double, bool>>{
             {0, false}, {29.99, false}, {30, true}, {59.9, true}, {60, false}, {95, true}, {120.5, false}}) {
        EXPECT_EQ(bool_at(fault, t), on) << t;
        EXPECT_TRUE(bool_at(running, t)) << t;
    }
}

TEST(SimGenerator, ValuesStayInTheirClampsWhateverTheNoise) {
    for (const auto& t : builtin_templates()) {
        for (const auto& p : t.points) {
            if (p.is_bool) continue;
            for (double time = 0; time < 120; time += 0.37) {
                // r comes from [0, 1), so these are its lowest value, its middle and one just
                // below its top.
                for (double r : {0.0, 0.5, 0.999999}) {
                    const double v = value_at(p, time, r);
                    // A missing bound falls back to v itself, so the check then passes for any
                    // ordinary number.
                    EXPECT_GE(v, p.min.value_or(v)) << p.key;
                    EXPECT_LE(v, p.max.value_or(v)) << p.key;
                    // Only a point with neither variance nor noise is held to its base; for the
                    // others v is compared with itself.
                    EXPECT_EQ(v, p.variance == 0 && p.noise == 0 ? p.base : v) << p.key;
                }
            }
        }
    }
    // The formula itself: a quarter period in, the sine is at its top.
    TemplatePoint p{"x", "DB1.DBD0", "Real", 10, 2, 1, 8, std::nullopt, std::nullopt, false};
    // Sine at 2 of 8 s is 1, and r = 0.5 adds no noise: 10 + 2 * 1 = 12.
    EXPECT_DOUBLE_EQ(value_at(p, 2, 0.5), 12);
    // Sine at 6 of 8 s is -1, and r = 0 takes off half the noise: 10 - 2 - 0.5 = 7.5. Noise is
    // thus centred on zero, not added on top.
    EXPECT_DOUBLE_EQ(value_at(p, 6, 0.0), 7.5);
    // With only max set, the 12 from above is cut to 11; min stays absent.
    p.max = 11;
    EXPECT_DOUBLE_EQ(value_at(p, 2, 0.5), 11);
}

TEST(SimPoints, PointDefinitions) {
    auto points = parse_points(nlohmann::ordered_json::parse(
        R"([{"address": "DB1.DBD0", "data_type": "Real", "value": 1450},
            {"address": "DB1.DBW22", "data_type": null, "value": 15234.6},
            ["DB1.DBW0", "Int", -7],
            {"address": "DB1.DBX20.1", "value": 1}])"));
    ASSERT_TRUE(points.has_value()) << points.error();
    ASSERT_EQ(points->size(), 4u);
    EXPECT_EQ((*points)[0].tag.data_type, S7DataType::Real);
    EXPECT_EQ((*points)[0].value, S7Value::real(1450.0f));
    // With a null type the DBW address alone gives a Word, and 15234.6 is rounded, not truncated.
    EXPECT_EQ((*points)[1].value, S7Value::word(15235));
    EXPECT_EQ((*points)[2].tag.data_type, S7DataType::Int);
    // Also a DBW address, but the explicit "Int" wins and lets the value be negative.
    EXPECT_EQ((*points)[2].value, S7Value::of(S7DataType::Int, std::int64_t(-7)));
    EXPECT_EQ((*points)[3].value, S7Value::boolean(true));

    auto bad = parse_points(nlohmann::ordered_json::parse(R"([{"address": "X1", "value": 1}])"));
    ASSERT_FALSE(bad.has_value());
    // rfind from position 0 is a prefix test: the reason after the colon is left open.
    EXPECT_EQ(bad.error().rfind("points[0]: Invalid address 'X1': ", 0), 0u) << bad.error();
    auto unknown = parse_points(nlohmann::ordered_json::parse(R"([["MW0", "double", 1]])"));
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error(), "points[0]: Unknown data type: 'double'");
    // An entry without a value is refused, and so is a lone object in place of the list.
    EXPECT_FALSE(parse_points(nlohmann::ordered_json::parse(R"([{"address": "MW0"}])")).has_value());
    EXPECT_FALSE(parse_points(nlohmann::ordered_json::parse(R"({"address": "MW0"})")).has_value());
}

}  // namespace
}  // namespace vantrel::sim
