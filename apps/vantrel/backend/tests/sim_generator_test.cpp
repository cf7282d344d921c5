// The templates file and the signal generator's curves, as pure functions of time.
#include <gtest/gtest.h>

#include "vantrel/json_read.hpp"
#include "vantrel/layout_input.hpp"
#include "vantrel/sim_generator.hpp"
#include "vantrel/sim_templates.hpp"
#include "vantrel/sim_values.hpp"

namespace vantrel::sim {
namespace {

using ostra::s7::S7DataType;
using ostra::s7::S7Value;

// Looks a point up by key across the built-in templates, in template order, so the first match
// would win if two shared a key. The reference points into the shared template data, not a copy: a
// test that wants to change a point has to copy it first. An unknown key throws, so a mistyped
// name fails with that key in the message.
const TemplatePoint& point(std::string_view key) {
    for (const auto& t : builtin_templates())
        for (const auto& p : t.points)
            if (p.key == key) return p;
    throw std::runtime_error("no point " + std::string(key));
}

TEST(SimTemplates, BuiltInFileHoldsBothTemplatesInOrder) {
    const auto& all = builtin_templates();
    // Must hold before all[0] and all[1] are touched. ASSERT leaves the test on failure, where
    // EXPECT would go on and index past the end.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].key, "motor");
    EXPECT_EQ(all[0].name, "S7-1500 Motor Control (DB1)");
    EXPECT_EQ(all[1].key, "process");
    EXPECT_EQ(all[1].name, "S7-300 Process Control (DB1)");
    std::string keys;
    for (const auto& t : all)
        for (const auto& p : t.points) keys += p.key + " ";
    // Joining the keys into one string checks spelling, order and number at once: ten for the
    // motor, then nine for the process. Adding, renaming or moving a point in the templates file
    // means changing this text too.
    EXPECT_EQ(keys, "speed current temp torque power running fault runtime freq pulse "
                    "rtemp rpress rlvl feed ph agitator valve_in valve_out cycle ");
    // Compares addresses, not contents: find_template must hand out the very element that
    // builtin_templates() holds, and null for a key it does not know.
    EXPECT_EQ(find_template("process"), &all[1]);
    EXPECT_EQ(find_template("pump"), nullptr);
}

TEST(SimTemplates, StartPointsAreTheBaseValues) {
    for (const auto& t : builtin_templates()) {
        auto points = start_points(t);
        ASSERT_TRUE(points.has_value()) << t.key << ": " << points.error();
        ASSERT_EQ(points->size(), t.points.size());
    }
    // Dereferenced without a check because the loop above has already asserted that start_points
    // succeeds for both templates.
    auto motor = *start_points(*find_template("motor"));
    // The indexes follow the key order of the motor template: 0 is speed, 6 is fault and 7 is
    // runtime. Reordering the points breaks these lines even if the values stay right.
    EXPECT_EQ(motor[0].tag.name, "DB1.DBD0");
    EXPECT_EQ(motor[0].value, S7Value::real(1450.0f));
    EXPECT_EQ(motor[6].tag.data_type, S7DataType::Bool);
    EXPECT_EQ(motor[6].value, S7Value::boolean(false));
    EXPECT_EQ(motor[7].value, S7Value::word(15234));
}

TEST(SimTemplates, ParseErrorsNameThePlace) {
    // Wraps the given members in a template "x" with one point whose key, address and type are
    // already valid, so an error can come only from the members passed in. They are pasted after a
    // trailing comma, so they must start with a member and not with a comma.
    const auto point = [](std::string_view fields) {
        return R"({"x": {"name": "X", "description": "d", "points": [{"key": "k", "address": "MW0", "data_type": "Word", )" +
               std::string(fields) + "}]}}";
    };
    // One message covers three faults: "on" for a point that is not a bit, "on" longer than the
    // period (11 of 10) and "on" below zero. A value of the wrong type has its own message,
    // checked last.
    const std::string kOnText = "template 'x' point 0: 'on' is a bit's seconds on in each period, 0 to 'period'";
    const std::pair<std::string, std::string> cases[] = {
        {"[]", "templates: not an object"},
        {R"({"x": {"name": "X", "description": "d"}})", "template 'x': 'points' must be an array"},
        {R"({"x": {"name": "X", "description": "d", "points": [{"key": "a"}]}})",
         "template 'x' point 0: 'address' must be a text"},
        {point(R"("base": "1", "variance": 0, "noise": 0, "period": 1)"), "template 'x' point 0: 'base' must be a number"},
        {point(R"("base": 1, "variance": 0, "noise": 0, "period": 0)"), "template 'x' point 0: 'period' must be positive"},
        {point(R"("base": 1, "variance": 0, "noise": 0, "period": -5)"), "template 'x' point 0: 'period' must be positive"},
        // "on" belongs to a bit and fits in its period.
        {point(R"("base": 1, "variance": 0, "noise": 0, "period": 10, "on": 3)"), kOnText},
        {point(R"("base": 1, "variance": 0, "noise": 0, "period": 10, "on": 11, "isBool": true)"), kOnText},
        {point(R"("base": 1, "variance": 0, "noise": 0, "period": 10, "on": -1, "isBool": true)"), kOnText},
        {point(R"("base": 1, "variance": 0, "noise": 0, "period": 10, "on": "3", "isBool": true)"),
         "template 'x' point 0: 'on' must be a number"},
    };
    for (const auto& [text, message] : cases) {
        // ordered_json keeps members in the order they were written, which lets templates keep the
        // order of their file.
        auto r = parse_templates(nlohmann::ordered_json::parse(text));
        ASSERT_FALSE(r.has_value()) << text;
        // Compares the whole message, so the template key and the point index in it are part of
        // what callers can rely on.
        EXPECT_EQ(r.error(), message);
    }
}

// A template that names a source: its DBs are served with their start values, and
// a missing file, a bad `db` or a DB left without a number are refused by name.
TEST(SimTemplates, SourceGivesTheDbsToServe) {
    // Stands in for the directory of source files: it maps a name to its text, and nullopt means
    // there is no such file. "Tank" has a symbolic name and no number, while the block in line.awl
    // carries the number 6 itself.
    const SourceFiles files = [](std::string_view name) -> std::optional<std::string> {
        if (name == "tank.db")
            return "DATA_BLOCK \"Tank\"\n  STRUCT\n    level : Int := 7;\n    on : Bool := TRUE;\n  END_STRUCT;\n"
                   "BEGIN\nEND_DATA_BLOCK\n";
        if (name == "line.awl")
            return "DATA_BLOCK DB 6\n  STRUCT\n    w : Word := W#16#1234;\n  END_STRUCT ;\nBEGIN\nEND_DATA_BLOCK\n";
        return std::nullopt;
    };
    // Pastes the extra members right after the empty points array, so a non-empty text has to
    // begin with a comma.
    const auto templ = [](std::string_view extra) {
        return nlohmann::ordered_json::parse(R"({"x": {"name": "X", "description": "d", "points": [])" + std::string(extra) + "}}");
    };
    struct Case {
        std::string_view name, extra;
        std::string parse_error;  // empty: parses
        std::string blocks_error;  // empty: serves `number` with `bytes`
        // The number and bytes are compared only when both stages succeed; rows that expect an
        // error leave them at 0 and {}.
        std::uint16_t number;
        std::vector<std::uint8_t> bytes;
    };
    // The bytes are the start values in S7's big-endian layout. W#16#1234 gives 12 34. In Tank,
    // the Int 7 gives 00 07, the Bool TRUE sets bit 0 of the next byte, giving 01, and a last 00
    // fills the block up to a whole word.
    const Case cases[] = {
        {"a classic DB numbers itself", R"(, "source": "line.awl")", "", "", 6, {0x12, 0x34}},
        {"a symbolic DB numbered by db", R"(, "source": "tank.db", "db": {"Tank": 9})", "", "", 9, {0x00, 0x07, 0x01, 0x00}},
        {"a symbolic DB without a number", R"(, "source": "tank.db")", "", "has no number", 0, {}},
        {"a file that is not there", R"(, "source": "pump.db")", "template 'x': source file 'pump.db' not found", "", 0, {}},
        {"a source that is not a name", R"(, "source": 3)", "template 'x': 'source' must be a file name", "", 0, {}},
        {"db that is not an object", R"(, "source": "tank.db", "db": [9])",
         "template 'x': 'db' must be an object of DB numbers by name", "", 0, {}},
    };
    for (const auto& c : cases) {
        auto parsed = parse_templates(templ(c.extra), files);
        if (!c.parse_error.empty()) {
            ASSERT_FALSE(parsed) << c.name;
            EXPECT_EQ(parsed.error(), c.parse_error) << c.name;
            continue;
        }
        ASSERT_TRUE(parsed) << c.name << ": " << parsed.error();
        ASSERT_TRUE((*parsed)[0].source) << c.name;
        // Second stage: parsing accepts a symbolic DB without a number, and the missing number is
        // reported only here, when the blocks to serve are built. That is why each row carries two
        // separate error texts.
        auto blocks = vantrel::template_blocks(*(*parsed)[0].source);
        if (!c.blocks_error.empty()) {
            ASSERT_FALSE(blocks) << c.name;
            // Looks for a part of the message only, so the wording around it may change.
            EXPECT_NE(blocks.error().text.find(c.blocks_error), std::string::npos) << blocks.error().text;
            continue;
        }
        ASSERT_TRUE(blocks) << c.name << ": " << blocks.error().text;
        ASSERT_EQ(blocks->size(), 1u) << c.name;
        EXPECT_EQ((*blocks)[0].number, c.number) << c.name;
        EXPECT_EQ((*blocks)[0].bytes, c.bytes) << c.name;
    }
    // Without a source the template serves no DB of its own, as before.
    auto plain = parse_templates(templ(""), files);
    ASSERT_TRUE(plain);
    EXPECT_FALSE((*plain)[0].source);
}

TEST(SimGenerator, TimedBitsAreOnAtTheEndOfEachPeriod) {
    struct Case {
        double t;
        bool fault;  // off 30 s, on 30 s
        bool pulse;  // off 7 s, on 3 s
    };
    // The rows sit on both sides of each switch: 6.99 is off and 7 is on, 9.99 is on and 10 is off
    // again. Later times show the repeat: at 97.5 s the fault is 37.5 s into its 60 s period and
    // the pulse 7.5 s into its 10 s period, so both are on.
    const Case cases[] = {{0, false, false},   {6.99, false, false}, {7, false, true},    {9.99, false, true},
                          {10, false, false},  {29.99, false, true}, {30, true, false},   {59.9, true, true},
                          {60, false, false},  {95, true, false},    {97.5, true, true},  {120.5, false, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(bool_at(point("fault"), c.t), c.fault) << c.t;
        EXPECT_EQ(bool_at(point("pulse"), c.t), c.pulse) << c.t;
        EXPECT_TRUE(bool_at(point("running"), c.t)) << c.t;
    }
}

TEST(SimGenerator, OtherBitsHoldTheirBaseWhateverTheTime) {
    // The two times differ on purpose: a bit timed like "fault" would be off at 0 and on at 45, so
    // a point that wrongly followed a period could show up here.
    for (double t : {0.0, 45.0}) {
        EXPECT_TRUE(bool_at(point("agitator"), t));
        EXPECT_TRUE(bool_at(point("valve_in"), t));
        EXPECT_FALSE(bool_at(point("valve_out"), t));
    }
    // A Bool data type makes a bit even without the flag.
    auto parsed = parse_templates(nlohmann::ordered_json::parse(
        R"({"x": {"name": "X", "description": "d", "points": [{"key": "k", "address": "M0.0", "data_type": "Bool",
            "base": 1, "variance": 0, "noise": 0, "period": 1}]}})"));
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_TRUE((*parsed)[0].points[0].is_bool);
}

// Extreme draws at the sine's crest and trough push past the clamps, and land on them.
TEST(SimGenerator, ValuesStayInTheirClamps) {
    const std::tuple<std::string_view, double, double> cases[] = {
        {"speed", 1400, 1500}, {"freq", 49.9, 50.1}, {"rpress", 3.5, 5}};
    for (const auto& [key, min, max] : cases) {
        // Takes a copy, since plain auto drops the reference that point() returns. Scaling the
        // shared template itself would spoil the later checks and other tests.
        auto p = point(key);
        p.variance *= 10;
        p.noise *= 50;
        double low = 1e9, high = -1e9;
        // A quarter and three quarters of the period are the sine's crest and trough, and the
        // draws 0 and 0.999999 are the two ends of the noise. Together they give the widest swing
        // in both directions.
        for (double t : {p.period / 4, 3 * p.period / 4, 0.0, 1.3})
            for (double r : {0.0, 0.999999}) {
                low = std::min(low, value_at(p, t, r));
                high = std::max(high, value_at(p, t, r));
            }
        // Exact equality is right here: a clamped value is the bound itself, not a result computed
        // near it.
        EXPECT_EQ(low, min) << key;
        EXPECT_EQ(high, max) << key;
    }
    // And the templates as shipped never leave them, whatever the noise.
    for (const auto& t : builtin_templates())
        for (const auto& p : t.points) {
            // Bits get their state from bool_at, so the numeric curve and its bounds are not
            // checked for them.
            if (p.is_bool) continue;
            for (double time = 0; time < 120; time += 0.37)
                for (double r : {0.0, 0.5, 0.999999}) {
                    const double v = value_at(p, time, r);
                    // A point without a bound is compared with its own value, which passes, so no
                    // separate branch is needed for missing limits.
                    EXPECT_GE(v, p.min.value_or(v)) << p.key;
                    EXPECT_LE(v, p.max.value_or(v)) << p.key;
                }
        }
}

// The value is base + variance * sine + (draw - 0.5) * noise, then clamped. For "current" at 3 s
// with a draw of 0.75, the noise part is 0.25 * 0.2 = 0.05 and the sum is 13.25.
TEST(SimGenerator, FollowsBasePlusSineTimesVariancePlusNoise) {
    // A quarter period in, the sine is at its crest.
    EXPECT_DOUBLE_EQ(value_at(point("current"), 3, 0.75), 12.4 + 0.8 + 0.25 * 0.2);
    // Base 10, variance 2, noise 1 and period 8, with no bounds: round numbers that make each term
    // easy to see in the results below.
    TemplatePoint p{"x", "DB1.DBD0", "Real", 10, 2, 1, 8, std::nullopt, std::nullopt, false, std::nullopt};
    // A draw of 0.5 cancels the noise, leaving the crest: 10 + 2 = 12.
    EXPECT_DOUBLE_EQ(value_at(p, 2, 0.5), 12);
    // Six seconds is three quarters of the period, the trough, and a draw of 0 takes off half the
    // noise: 10 - 2 - 0.5 = 7.5.
    EXPECT_DOUBLE_EQ(value_at(p, 6, 0.0), 7.5);
    p.max = 11;
    // The same 12 as before, now cut to the new maximum of 11.
    EXPECT_DOUBLE_EQ(value_at(p, 2, 0.5), 11);
}

TEST(SimGenerator, WordPointsStayExactlyAtTheirBase) {
    for (auto [key, base] : {std::pair{"runtime", 15234}, {"cycle", 1247}})
        for (double t : {0.0, 7.5, 1800.0}) {
            // The draw of 0.9 is off centre, so any sizeable noise on these points would shift the
            // stored word away from its base.
            auto stored = sim_value(S7DataType::Word, value_at(point(key), t, 0.9));
            ASSERT_TRUE(stored.has_value());
            EXPECT_EQ(*stored, S7Value::word(std::uint16_t(base))) << key << " at " << t;
        }
}

TEST(SimGenerator, TicksFollowTheFastestSine) {
    // Builds a template from pairs of period and variance, in that order; the points have no
    // noise, so only those two numbers can affect the tick.
    const auto with_periods = [](std::vector<std::pair<double, double>> periods_and_variances) {
        Template t{"t", "T", "", {}};
        for (auto [period, variance] : periods_and_variances)
            t.points.push_back({"k", "MW0", "Word", 0, variance, 0, period, std::nullopt, std::nullopt, false, std::nullopt});
        return tick_period(t);
    };
    using std::chrono::milliseconds;
    // The tick is a twentieth of the shortest period among the points that move: 10 s gives 500 ms
    // and 15 s gives 750 ms. The bounds then apply, so 1 s would give 50 ms and becomes 100, and
    // 3600 s would give 180 s and becomes 1 s.
    EXPECT_EQ(tick_period(*find_template("motor")), milliseconds(500));    // freq: 10 s
    EXPECT_EQ(tick_period(*find_template("process")), milliseconds(750));  // ph: 15 s
    EXPECT_EQ(with_periods({{1, 1}}), milliseconds(100));                 // never faster than 100 ms
    EXPECT_EQ(with_periods({{3600, 1}}), milliseconds(1000));             // never slower than 1 s
    EXPECT_EQ(with_periods({{1, 0}, {3600, 0}}), milliseconds(1000));     // flat curves need no hurry
}

TEST(SimPoints, PointDefinitions) {
    // Runs both steps, reading the JSON into definitions and turning those into server points, and
    // returns either step's error as the same kind of text. A fault below can therefore come from
    // either step.
    const auto parse = [](std::string_view text) -> std::expected<std::vector<ostra::s7::S7ServerPoint>, std::string> {
        auto defs = read_json<std::vector<SimPointDef>>(Json::parse(text));
        if (!defs) return std::unexpected(defs.error());
        return sim_points(*defs);
    };
    // A definition may be an object or an array of address, type and value. A null or absent type
    // is taken from the address: DBW gives a Word and DBX a Bool.
    auto points = parse(R"([{"address": "DB1.DBD0", "data_type": "Real", "value": 1450},
            {"address": "DB1.DBW22", "data_type": null, "value": 15234.6},
            ["DB1.DBW0", "Int", -7],
            {"address": "DB1.DBX20.1", "value": 1}])");
    ASSERT_TRUE(points.has_value()) << points.error();
    ASSERT_EQ(points->size(), 4u);
    EXPECT_EQ((*points)[0].tag.data_type, S7DataType::Real);
    EXPECT_EQ((*points)[0].value, S7Value::real(1450.0f));
    // Integers are rounded, not cut: 15234.6 is stored as 15235.
    EXPECT_EQ((*points)[1].value, S7Value::word(15235));
    EXPECT_EQ((*points)[2].tag.data_type, S7DataType::Int);
    EXPECT_EQ((*points)[2].value, S7Value::of(S7DataType::Int, std::int64_t(-7)));
    EXPECT_EQ((*points)[3].value, S7Value::boolean(true));

    const std::pair<std::string_view, std::string_view> faults[] = {
        {R"([{"address": "X1", "value": 1}])", "Invalid sim address 'X1': "},
        {R"([["MW0", "double", 1]])", "Unknown data type: 'double'"},
        {R"([["DB1.DBW52", "Date", "2001-02-29"]])", "DB1.DBW52: '2001-02-29' is not a Date"},
        {R"([["DB1.DBW0", "Real", 1.5]])", "Real is 4 bytes: use DB1.DBD0"},
    };
    for (const auto& [text, start] : faults) {
        auto r = parse(text);
        ASSERT_FALSE(r.has_value()) << text;
        // Only the start is compared, as some of these messages go on with further detail.
        EXPECT_TRUE(r.error().starts_with(start)) << r.error();
    }
    // The value is required, and the outer JSON must be an array even for a single point.
    EXPECT_FALSE(parse(R"([{"address": "MW0"}])").has_value());
    EXPECT_FALSE(parse(R"({"address": "MW0"})").has_value());
}

}  // namespace
}  // namespace vantrel::sim
