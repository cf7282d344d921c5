#pragma once
// The one place that knows the MQTT client library: a connection to one
// broker that reconnects by itself, publishes QoS 1 and reports connects,
// losses and acknowledgements through callbacks, called on the one thread that
// serves every link of the process. Messages in flight when the link drops are sent again by the
// library once it is back, under the same id.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vantrel::publish {

struct BrokerSettings {
    std::string host = "localhost";
    std::uint16_t port = 1883;
    bool tls = false;
    std::string ca_file;  // TLS: the authority to trust; empty: the system's
    std::string username;
    std::string password;  // never logged
    std::string client_id;
    unsigned keepalive_s = 30;
    unsigned max_in_flight = 32;  // QoS 1 messages awaiting the broker's acknowledgement
};

struct LinkEvents {
    std::function<void()> connected;
    std::function<void(std::string reason)> lost;  // also when a connect attempt fails
    std::function<void(int mid)> acknowledged;
};

class MqttLink {
public:
    // Starts connecting at once; a broker that is not there yet is retried.
    // The last will is published retained by the broker if this client vanishes.
    static std::expected<std::unique_ptr<MqttLink>, std::string> start(const BrokerSettings& settings,
                                                                        const std::string& will_topic,
                                                                        std::string_view will_payload, LinkEvents events);
    ~MqttLink();
    MqttLink(const MqttLink&) = delete;
    MqttLink& operator=(const MqttLink&) = delete;

    // Publishes retained at QoS 1 and returns the message id, also when the
    // link is down (the library sends it once back); otherwise why it cannot.
    std::expected<int, std::string> publish(const std::string& topic, std::string_view payload);
    // Disconnects cleanly (no last will) and stops the thread.
    void stop();

    struct Impl;  // named here for the shared loop in the .cpp; opaque to users

private:
    explicit MqttLink(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace vantrel::publish
