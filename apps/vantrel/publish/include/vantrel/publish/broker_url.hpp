#pragma once
// Where the broker is: mqtt://HOST[:PORT] or mqtts://HOST[:PORT] (TLS), or a
// bare HOST[:PORT]. IPv6 addresses go in brackets.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vantrel::publish {

// Ports a broker listens on unless told otherwise.
enum : std::uint16_t {
    kMqttPort = 1883,  // plain TCP
    kMqttsPort = 8883, // TLS
};

struct BrokerAddress {
    std::string host;
    std::uint16_t port = kMqttPort;
    bool tls = false;
    bool operator==(const BrokerAddress&) const = default;
};

std::expected<BrokerAddress, std::string> parse_broker_url(std::string_view url);

}  // namespace vantrel::publish
