#pragma once
// A device's tags polled and handed to an MQTT publisher: good values while the
// PLC answers (every poll, or only changes), and once it is lost the state
// "plc_lost" and each tag's last value marked stale, never an old value as new.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>

#include "ostra/s7/types.hpp"
#include "vantrel/device_link.hpp"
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

class TagPublishing : public std::enable_shared_from_this<TagPublishing> {
public:
    // The link to read through, looked up each poll (a reconnect may replace it); may return null.
    using LinkSource = std::function<std::shared_ptr<DeviceLink>()>;

    // Fails when a tag name cannot be a topic level.
    static std::expected<std::shared_ptr<TagPublishing>, std::string> create(std::unique_ptr<publish::Publisher> publisher,
                                                                            std::vector<PublishedTag> tags,
                                                                            PollSettings settings, LinkSource link,
                                                                            asio::any_io_executor ex);

    // Where run() must be spawned: a strand of the executor given to create().
    asio::any_io_executor executor() const { return ex_; }
    // Polls until stop() or the count is reached, then publishes "offline" and
    // waits up to the grace for the queue to drain before it disconnects.
    asio::awaitable<void> run(std::chrono::milliseconds grace = std::chrono::seconds(2));
    // Thread-safe; run() ends soon after.
    void stop();

    publish::PublishStatus broker_status() const { return publisher_->status(); }
    // The broker's status with the device's side: tags, polls, the PLC's state.
    Json status() const;

private:
    TagPublishing(std::unique_ptr<publish::Publisher> p, std::vector<PublishedTag> tags, std::vector<std::string> topics,
                  PollSettings s, LinkSource link, asio::any_io_executor ex);
    asio::awaitable<void> poll_once();
    void mark_stale(std::int64_t now_ms);

    std::unique_ptr<publish::Publisher> publisher_;
    const std::vector<PublishedTag> tags_;
    const std::vector<std::string> topics_;
    const PollSettings settings_;
    LinkSource link_;
    const asio::any_io_executor ex_;
    asio::steady_timer timer_;
    std::atomic<bool> stopping_{false};

    // Touched by run() only; the counters are read by status() too.
    std::vector<std::optional<Json>> last_;
    std::optional<publish::DeviceState> state_;
    bool stale_ = false;
    std::atomic<std::uint64_t> polls_{0};
    mutable std::mutex error_lock_;
    std::string plc_error_;
};

}  // namespace vantrel
