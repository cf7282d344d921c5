#pragma once
// A device's tags handed to an MQTT publisher, as a sink of the device's
// session: good values while the PLC answers (every poll, or only changes),
// and once it is lost the state "plc_lost" and each tag's last value marked
// stale, never an old value as new.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "ostra/s7/types.hpp"
#include "vantrel/device_session.hpp"
#include "vantrel/publish/publisher.hpp"

namespace vantrel {

struct PublishedTag {
    std::string name;  // as the user named it: the topic's last level
    ostra::s7::S7Tag tag;
};

struct PollSettings {
    std::chrono::milliseconds interval{1000};
    bool on_change = false;  // publish a tag only when its value changed
    std::uint64_t count = 0; // polls before stopping; 0: until stopped
};

class TagPublishing : public SessionSink, public std::enable_shared_from_this<TagPublishing> {
public:
    struct Shown {
        std::string device_id;
        std::string broker;  // the URL in use, without a password
        std::string topic;
    };
    // Fails when a tag name cannot be a topic level.
    static std::expected<std::shared_ptr<TagPublishing>, std::string> create(std::unique_ptr<publish::Publisher> publisher,
                                                                            std::vector<PublishedTag> tags,
                                                                            PollSettings settings, Shown shown = {},
                                                                            std::shared_ptr<EventSink> events = nullptr);

    // Takes no more cycles; finish() then says "offline" and closes.
    void stop();
    // Publishes "offline", waits up to grace for the queue to drain, and disconnects. Once.
    asio::awaitable<void> finish(std::chrono::milliseconds grace = std::chrono::seconds(2));
    // The same in two steps, for the end of the process: all say "offline" first, then
    // the caller waits once for every queue and closes them, instead of a grace each in turn.
    void say_offline();
    void close_now();

    publish::PublishStatus broker_status() const { return publisher_->status(); }
    // The broker's status with the device's side: tags, polls, the PLC's state.
    Json status() const;
    std::uint64_t polls() const { return polls_; }

    std::vector<ostra::s7::S7Tag> tags() const override;
    std::chrono::milliseconds interval() const override { return settings_.interval; }
    void on_cycle(const Cycle& cycle, std::span<const std::size_t> at) override;
    bool done() const override { return stopping_; }
    void on_detach() override { stop(); }

private:
    TagPublishing(std::unique_ptr<publish::Publisher> p, std::vector<PublishedTag> tags, std::vector<std::string> topics,
                  PollSettings s, Shown shown, std::shared_ptr<EventSink> events);
    void mark_stale(std::int64_t now_ms);
    void announce(bool force);

    std::unique_ptr<publish::Publisher> publisher_;
    const std::vector<PublishedTag> tags_;
    const std::vector<std::string> topics_;
    const PollSettings settings_;
    const Shown shown_;
    std::shared_ptr<EventSink> events_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> finished_{false};

    // Touched by on_cycle only (the session's strand); the counters are read by status() too.
    std::vector<std::optional<Json>> last_;
    std::optional<publish::DeviceState> state_;
    bool stale_ = false;
    std::atomic<std::uint64_t> polls_{0};
    mutable std::mutex m_;
    std::string plc_error_;
    std::string last_announced_;
    std::chrono::steady_clock::time_point announced_{};
};

}  // namespace vantrel
