/*
 * Checks the parts of the update check that need no network: filling the address template,
 * deciding which addresses are allowed, and reading the server's answer. An answer has three
 * outcomes: an offer, no update, or an error text. The tests keep the last two apart, because a
 * broken answer must not pass for being up to date.
 */
#include <gtest/gtest.h>

#include "update_manifest.hpp"
#include "update_url.hpp"

namespace vantrel::shell {
namespace {

TEST(UpdateEndpoint, PlaceholdersAreFilled) {
    EXPECT_EQ(fill_endpoint("https://u.example/update/{{target}}/{{arch}}/{{current_version}}", "linux", "x86_64", "1.3.0"),
              "https://u.example/update/linux/x86_64/1.3.0");
    // A placeholder may occur more than once and may stand in the query; both copies of arch are
    // filled.
    EXPECT_EQ(fill_endpoint("https://u.example/{{arch}}?v={{current_version}}&again={{arch}}", "linux", "aarch64", "1.3.0"),
              "https://u.example/aarch64?v=1.3.0&again=aarch64");
}

struct UrlCase {
    const char* url;
    bool allowed;
};

const UrlCase kUrls[] = {
    {"https://updates.example/x", true},
    {"HTTPS://updates.example/x", true},
    {"http://127.0.0.1:8080/x", true},
    {"http://127.1.2.3/x", true},
    {"http://localhost:9/x", true},
    {"http://[::1]:9/x", true},
    {"http://updates.example/x", false},
    {"http://127.0.0.1.evil.example/x", false},
    {"http://127.evil.example/x", false},
    {"http://localhost.evil.example/x", false},
    {"http://user@127.0.0.1@evil.example/x", false},
    {"ftp://127.0.0.1/x", false},
    {"file:///usr/bin/vantrel", false},
    {"/update/linux", false},
    {"https:///nohost", false},
};

TEST(UpdateEndpoint, HttpsOnlyExceptLoopback) {
    for (const auto& c : kUrls) EXPECT_EQ(check_update_url(c.url).has_value(), c.allowed) << c.url;
}

TEST(UpdateAnswer, NoContentMeansNoUpdate) {
    const auto r = parse_update_response(204, "");
    ASSERT_TRUE(r);
    // The outer value says that the answer was understood, the inner empty one that nothing is
    // offered.
    EXPECT_FALSE(r->has_value());
}

TEST(UpdateAnswer, OfferCarriesItsFields) {
    const auto r = parse_update_response(
        200, R"({"version":"1.4.0","url":"https://u.example/v","signature":"c2ln","notes":"Faster polling","pub_date":"2026-12-01"})");
    ASSERT_TRUE(r && r->has_value());
    EXPECT_EQ((*r)->version, "1.4.0");
    EXPECT_EQ((*r)->url, "https://u.example/v");
    EXPECT_EQ((*r)->signature, "c2ln");
    EXPECT_EQ((*r)->notes, "Faster polling");
    EXPECT_EQ((*r)->pub_date, "2026-12-01");
}

struct BadAnswer {
    long status;
    const char* body;
    const char* error;
};

// The 500 row has a body that is valid JSON, yet the error names the status, so the status is
// judged before the body. A missing field and one of the wrong type give different messages.
const BadAnswer kBad[] = {
    {404, "", "Update server answered HTTP 404"},
    {500, "{}", "Update server answered HTTP 500"},
    {200, "not json", "Update answer is not a JSON object"},
    {200, "[1]", "Update answer is not a JSON object"},
    {200, R"({"url":"https://u/v","signature":"s"})", "Update answer lacks 'version'"},
    {200, R"({"version":"1.4.0","signature":"s"})", "Update answer lacks 'url'"},
    {200, R"({"version":"1.4.0","url":"https://u/v"})", "Update answer lacks 'signature'"},
    {200, R"({"version":140,"url":"https://u/v","signature":"s"})", "Update answer: 'version' is not a string"},
};

TEST(UpdateAnswer, BrokenAnswersAreErrors) {
    for (const auto& c : kBad) {
        const auto r = parse_update_response(c.status, c.body);
        ASSERT_FALSE(r) << c.body;
        EXPECT_EQ(r.error(), c.error);
    }
}

}  // namespace
}  // namespace vantrel::shell
