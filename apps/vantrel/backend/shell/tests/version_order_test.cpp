/*
 * Runs a table of version pairs through is_newer_version, then calls parse_version directly for
 * the error text that is_newer_version reduces to a plain false.
 */
#include "version_order.hpp"

#include <gtest/gtest.h>

namespace vantrel::shell {
namespace {

struct NewerCase {
    const char* offered;
    const char* current;
    bool newer;
};

// Malformed offers stand beside older ones because both must give false: "1.4.0-" would win on its
// numbers alone, but its empty pre-release makes it unparsable.
const NewerCase kNewer[] = {
    {"1.3.1", "1.3.0", true},
    {"1.4.0", "1.3.0", true},
    {"2.0.0", "1.3.0", true},
    {"1.10.0", "1.9.0", true},  // numeric, not text order
    {"v1.4.0", "1.3.0", true},
    {"1.3.0", "1.3.0", false},
    {"1.3", "1.3.0", false},  // missing parts are zero
    {"1.2.9", "1.3.0", false},
    {"1.3.0-beta.1", "1.3.0", false},  // a pre-release precedes its release
    {"1.3.0", "1.3.0-beta.1", true},
    {"1.4.0+build.7", "1.3.0", true},
    {"", "1.3.0", false},
    {"1..0", "1.3.0", false},
    {"latest", "1.3.0", false},
    {"1.4.0-", "1.3.0", false},
};

TEST(VersionOrder, OnlyStrictlyNewerVersionsCount) {
    for (const auto& c : kNewer) {
        // A failing row does not end the loop, and the message tells which pair it was.
        EXPECT_EQ(is_newer_version(c.offered, c.current), c.newer) << c.offered << " vs " << c.current;
    }
}

TEST(VersionOrder, MalformedVersionIsAnError) {
    EXPECT_FALSE(parse_version("1.x.0"));
    EXPECT_EQ(parse_version("1.x").error(), "Invalid version '1.x'");
}

}  // namespace
}  // namespace vantrel::shell
