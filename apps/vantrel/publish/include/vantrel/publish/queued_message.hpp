#pragma once
// One message waiting for the broker: its topic and payload (always QoS 1, retained).
#include <string>

namespace vantrel::publish {

struct QueuedMessage {
    std::string topic;
    std::string payload;
    bool operator==(const QueuedMessage&) const = default;
};

}  // namespace vantrel::publish
