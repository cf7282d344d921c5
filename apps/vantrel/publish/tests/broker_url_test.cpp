/*
 * Checks parse_broker_url against two tables, one of addresses it must read and one of texts it
 * must refuse. The first fixes the defaults: no scheme means no TLS, and a missing port becomes
 * 1883, or 8883 with mqtts. IPv6 hosts are written in brackets and come back without them.
 */
#include "vantrel/publish/broker_url.hpp"

#include <gtest/gtest.h>

using vantrel::publish::BrokerAddress;
using vantrel::publish::parse_broker_url;

namespace {

TEST(BrokerUrl, ReadsHostPortAndTls) {
    const struct {
        std::string_view url;
        BrokerAddress want;
    } cases[] = {
        {"mqtt://broker.local:1884", {"broker.local", 1884, false}},
        {"mqtt://broker.local", {"broker.local", 1883, false}},
        {"mqtts://broker.local", {"broker.local", 8883, true}},
        {"mqtts://10.0.0.5:9000/", {"10.0.0.5", 9000, true}},
        {"broker.local", {"broker.local", 1883, false}},
        {"127.0.0.1:1900", {"127.0.0.1", 1900, false}},
        {"mqtt://[::1]:1885", {"::1", 1885, false}},
        {"[fe80::1]", {"fe80::1", 1883, false}},
    };
    for (const auto& c : cases) {
        const auto got = parse_broker_url(c.url);
        // The streamed error is evaluated just when the assertion fails, so error() is not called
        // on a successful result.
        ASSERT_TRUE(got) << c.url << ": " << got.error();
        EXPECT_EQ(*got, c.want) << c.url;
    }
}

TEST(BrokerUrl, RefusesWithTheReason) {
    const struct {
        // A fragment the error must contain, so the rest of the wording may change freely.
        std::string_view url, says;
    } cases[] = {
        {"http://broker", "mqtt://"},
        {"mqtt://", "no host"},
        {"mqtt://broker:0", "port"},
        {"mqtt://broker:65536", "port"},
        {"mqtt://broker:12x", "port"},
        {"mqtt://broker:", "empty port"},
        {"mqtt://user@broker", "only a host"},
        {"mqtt://broker/topic", "only a host"},
        {"::1", "brackets"},
        {"[::1", "']'"},
    };
    for (const auto& c : cases) {
        const auto got = parse_broker_url(c.url);
        ASSERT_FALSE(got) << c.url;
        EXPECT_NE(got.error().find(c.says), std::string::npos) << c.url << ": " << got.error();
    }
}

}  // namespace
