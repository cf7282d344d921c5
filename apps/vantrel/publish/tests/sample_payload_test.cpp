/*
 * Pins the JSON text made for one published sample: a UTC time with milliseconds, the value and
 * its quality. Results are parsed before they are compared, so member order and spacing do not
 * matter.
 */
#include "vantrel/publish/sample_payload.hpp"

#include <gtest/gtest.h>

using namespace vantrel::publish;

namespace {

TEST(SamplePayload, TimeIsUtcWithMilliseconds) {
    const struct {
        // The -1 case needs division that rounds down: it is second -1 plus 999 ms, not second 0
        // minus 1 ms.
        std::int64_t ms;
        std::string_view text;
    } cases[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {1'797'302'527'123, "2026-12-15T02:42:07.123Z"},
        {-1, "1969-12-31T23:59:59.999Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(utc_time_text(c.ms), c.text) << c.ms;
}

TEST(SamplePayload, CarriesValueAndQuality) {
    auto good = nlohmann::json::parse(sample_payload(0, 12.5, Quality::Good));
    EXPECT_EQ(good, nlohmann::json::parse(R"({"t":"1970-01-01T00:00:00.000Z","v":12.5,"q":"good"})"));
    auto stale = nlohmann::json::parse(sample_payload(0, nullptr, Quality::Stale));
    EXPECT_TRUE(stale["v"].is_null());
    EXPECT_EQ(stale["q"], "stale");
}

TEST(SamplePayload, AStringThatIsNotUtf8StillMakesJson) {
    // A PLC's STRING holds whatever bytes were written into it.
    const auto text = sample_payload(0, std::string("\xFF\xFE ok"), Quality::Good);
    EXPECT_TRUE(nlohmann::json::accept(text)) << text;
}

}  // namespace
