#pragma once
// Messages on their way to the broker, oldest first: the first ones are in
// flight (handed to the MQTT client, waiting for the broker's acknowledgement),
// the rest wait. Memory holds the head; past its limit new messages go to the
// spill file, and come back to memory as it drains, so the order never changes.
// When the whole bound is reached the oldest waiting message is dropped and
// counted. Not thread-safe: the publisher guards it.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "vantrel/publish/queued_message.hpp"
#include "vantrel/publish/spill_store.hpp"

namespace vantrel::publish {

struct QueueLimits {
    std::size_t memory = 10'000;    // messages kept in memory before the spill file takes the rest
    std::size_t total = 1'000'000;  // messages kept in all; past it the oldest waiting one is dropped
};

class PublishQueue {
public:
    // spill may be null: memory only, bounded by limits.memory and limits.total alike.
    PublishQueue(QueueLimits limits, std::unique_ptr<SpillStore> spill);

    void push(QueuedMessage m);
    // The oldest message not yet in flight, if any.
    const QueuedMessage* next_waiting();
    // Marks next_waiting() as in flight under the client's message id.
    void mark_in_flight(int mid);
    // The broker took the message: it leaves the queue. False for an unknown id.
    bool acknowledged(int mid);
    // The next waiting message cannot be sent at all (refused by the client): drop it.
    void discard_waiting();
    // Everything not yet acknowledged, oldest first, in flight or not, memory and spill;
    // memory's part moves into the spill file when there is one. For a clean stop.
    void park_in_spill();

    std::size_t depth() const;
    std::size_t in_flight() const { return in_flight_; }
    // Whether a message to this topic is in flight: a newer one of the same topic waits
    // for its acknowledgement, so a resend after a reconnect cannot trail a newer value.
    bool topic_in_flight(const std::string& topic) const { return topics_in_flight_.contains(topic); }
    std::uint64_t dropped() const { return dropped_; }
    // The last trouble with the spill file, cleared never: the status shows it.
    const std::string& spill_error() const { return spill_error_; }

private:
    struct Entry {
        QueuedMessage message;
        std::optional<int> mid;  // set while in flight
    };
    void drop_oldest_waiting();
    void refill();
    void spill_failed(std::string error);
    void settled(const std::string& topic);

    QueueLimits limits_;
    std::unique_ptr<SpillStore> spill_;
    std::deque<Entry> memory_;  // in-flight entries first, then waiting ones
    std::size_t in_flight_ = 0;
    std::unordered_map<std::string, std::size_t> topics_in_flight_;  // topic -> messages in flight
    std::uint64_t dropped_ = 0;
    std::string spill_error_;
};

}  // namespace vantrel::publish
