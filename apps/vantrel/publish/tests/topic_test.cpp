/*
 * Pins how a tag name becomes a single MQTT topic level and how a configured prefix is checked. A
 * name is escaped where MQTT gives a character meaning and refused where it is empty, holds a NUL
 * or is not valid UTF-8. A prefix may span several levels, and wildcards in it are refused, not
 * escaped.
 */
#include "vantrel/publish/topic.hpp"

#include <gtest/gtest.h>

using vantrel::publish::topic_level;
using vantrel::publish::topic_prefix;

namespace {

struct LevelCase {
    std::string_view name;
    std::string_view input;
    std::string_view level;  // empty: refused
};

// The NUL row gives its length, 3, because a plain literal would end at the NUL and test just "a".
const LevelCase kLevels[] = {
    {"plain address", "DB1.DBD0", "DB1.DBD0"},
    {"quoted layout name", "\"Motor\".speed", "\"Motor\".speed"},
    {"slash stays inside one level", "line/1", "line%2F1"},
    {"wildcards are never wildcards", "a+b#c", "a%2Bb%23c"},
    {"the escape sign itself is escaped", "100%", "100%25"},
    {"a leading $ cannot meet the state topic", "$state", "%24state"},
    {"a later $ is plain", "cost$", "cost$"},
    {"UTF-8 passes", "Drehzahl_\xC3\xBC", "Drehzahl_\xC3\xBC"},
    {"empty", "", ""},
    {"NUL", std::string_view("a\0b", 3), ""},
    {"truncated UTF-8", "a\xC3", ""},
    {"overlong UTF-8", "\xC0\xAF", ""},
    {"a surrogate", "\xED\xA0\x80", ""},
};

TEST(TopicLevel, EscapesOrRefuses) {
    for (const auto& c : kLevels) {
        const auto got = topic_level(c.input);
        if (c.level.empty()) {
            ASSERT_FALSE(got) << c.name;
            EXPECT_FALSE(got.error().empty()) << c.name;
        } else {
            ASSERT_TRUE(got) << c.name << ": " << got.error();
            EXPECT_EQ(*got, c.level) << c.name;
        }
    }
}

// The second input already looks escaped; its percent sign becomes %25, giving a%252Fb against
// a%2Fb.
TEST(TopicLevel, DistinctNamesStayDistinct) {
    // Escaping must not fold two tags onto one topic.
    EXPECT_NE(*topic_level("a/b"), *topic_level("a%2Fb"));
}

// One trailing slash is dropped, but an empty level elsewhere is refused.
TEST(TopicPrefix, ChecksEachLevel) {
    const struct {
        std::string_view input, want;  // want empty: refused
    } cases[] = {
        {"plant", "plant"}, {"plant/line1/", "plant/line1"}, {"plant/+/x", ""}, {"plant/#", ""},
        {"plant//x", ""},   {"/plant", ""},                  {"", ""},          {"/", ""},
    };
    for (const auto& c : cases) {
        const auto got = topic_prefix(c.input);
        EXPECT_EQ(got.value_or(""), c.want) << c.input;
    }
}

}  // namespace
