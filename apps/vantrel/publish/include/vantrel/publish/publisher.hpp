#pragma once
// Publishes one device's values and link state to a broker:
//   PREFIX/<device>/<tag>   {"t","v","q"}, retained, QoS 1
//   PREFIX/<device>/$state  "online", "plc_lost", "offline" (also the last will), retained
// Every message passes through the bounded queue and leaves it in order, at
// most max_in_flight at a time, and only once the broker acknowledged it.
// Thread-safe: values come from the poller, acknowledgements from the MQTT thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <expected>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "vantrel/publish/mqtt_link.hpp"
#include "vantrel/publish/publish_queue.hpp"
#include "vantrel/publish/sample_payload.hpp"

namespace vantrel::publish {

// The link states a device reports on its state topic.
enum class DeviceState : unsigned char {
    Online,   // the PLC answers
    PlcLost,  // the PLC is out of reach; the values are marked stale
    Offline,  // publishing stopped, or the publisher vanished (the last will)
};
std::string_view device_state_name(DeviceState s);

struct PublisherOptions {
    BrokerSettings broker;
    std::string prefix = "vantrel";  // checked with topic_prefix
    std::string device;              // one topic level, escaped
    QueueLimits limits;
    std::string spill_path;  // empty: memory only
    // Told when the broker link comes up (true) or goes (false, with the reason); from the MQTT thread.
    std::function<void(bool up, const std::string& reason)> on_broker;
};

struct PublishStatus {
    bool connected = false;  // to the broker
    std::size_t queued = 0;  // waiting or in flight
    std::size_t in_flight = 0;
    std::uint64_t sent = 0;     // acknowledged by the broker
    std::uint64_t dropped = 0;  // oldest ones dropped at the queue's bound
    std::string error;          // the last broker or spill trouble, if any
};
nlohmann::json to_json(const PublishStatus& s);

class Publisher {
public:
    static std::expected<std::unique_ptr<Publisher>, std::string> start(PublisherOptions options);
    ~Publisher();

    // The topic a tag's values go to, or why the name cannot be one.
    std::expected<std::string, std::string> tag_topic(std::string_view tag_name) const;
    const std::string& state_topic() const { return state_topic_; }

    void value(const std::string& topic, std::int64_t epoch_ms, const nlohmann::json& v, Quality q);
    void state(DeviceState s);
    PublishStatus status() const;

    // Publishes "offline", waits up to grace for the queue to empty, then closes.
    void stop(std::chrono::milliseconds grace);
    // Disconnects now. What is left stays in the spill file, if there is one, for the next run.
    void close();

private:
    Publisher() = default;
    void enqueue(QueuedMessage m);
    void pump();  // with m_ held
    void on_connected();
    void on_lost(std::string reason);
    void on_acknowledged(int mid);

    std::string base_topic_;
    std::string state_topic_;
    unsigned max_in_flight_ = 32;
    std::unique_ptr<MqttLink> link_;

    mutable std::mutex m_;
    std::unique_ptr<PublishQueue> queue_;
    bool connected_ = false;
    // After a reconnect the library resends what was in flight first; newer
    // messages wait for those acknowledgements so the order holds.
    bool resending_ = false;
    // The last state said, sent again after every reconnect: the broker may have put
    // the last will ("offline") in its place while the link was down.
    std::optional<DeviceState> state_;
    bool was_connected_ = false;
    std::function<void(bool, const std::string&)> on_broker_;
    std::uint64_t sent_ = 0;
    std::string error_;
};

}  // namespace vantrel::publish
