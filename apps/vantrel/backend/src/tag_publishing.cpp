#include "vantrel/tag_publishing.hpp"

#include <algorithm>

#include <asio/dispatch.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

#include "vantrel/wall_clock.hpp"

namespace vantrel {

using publish::DeviceState;
using publish::Quality;

TagPublishing::TagPublishing(std::unique_ptr<publish::Publisher> p, std::vector<PublishedTag> tags,
                             std::vector<std::string> topics, PollSettings s, LinkSource link, asio::any_io_executor ex)
    : publisher_(std::move(p)), tags_(std::move(tags)), topics_(std::move(topics)), settings_(s), link_(std::move(link)),
      ex_(ex), timer_(ex), last_(tags_.size()) {}

std::expected<std::shared_ptr<TagPublishing>, std::string> TagPublishing::create(std::unique_ptr<publish::Publisher> publisher,
                                                                                std::vector<PublishedTag> tags,
                                                                                PollSettings settings, LinkSource link,
                                                                                asio::any_io_executor ex) {
    std::vector<std::string> topics;
    for (const auto& t : tags) {
        auto topic = publisher->tag_topic(t.name);
        if (!topic) return std::unexpected(topic.error());
        if (std::find(topics.begin(), topics.end(), *topic) != topics.end())
            return std::unexpected("Tag '" + t.name + "' is named twice");
        topics.push_back(std::move(*topic));
    }
    return std::shared_ptr<TagPublishing>(
        new TagPublishing(std::move(publisher), std::move(tags), std::move(topics), settings, std::move(link), asio::make_strand(ex)));
}

void TagPublishing::stop() {
    stopping_ = true;
    asio::post(ex_, [self = shared_from_this()] { self->timer_.cancel(); });
}

void TagPublishing::mark_stale(std::int64_t now) {
    if (stale_) return;
    stale_ = true;
    for (std::size_t i = 0; i < tags_.size(); ++i)
        publisher_->value(topics_[i], now, last_[i].value_or(Json(nullptr)), Quality::Stale);
}

asio::awaitable<void> TagPublishing::poll_once() {
    auto link = link_ ? link_() : nullptr;
    auto client = link ? link->client() : std::unexpected(CommandError("The device is not connected"));
    if (!client) {
        {
            std::lock_guard lock(error_lock_);
            plc_error_ = client.error().text;
        }
        if (state_ != DeviceState::PlcLost) publisher_->state(*(state_ = DeviceState::PlcLost));
        mark_stale(now_ms());
        co_return;
    }
    std::vector<ostra::s7::S7Tag> tags;
    tags.reserve(tags_.size());
    for (const auto& t : tags_) tags.push_back(t.tag);
    auto values = co_await (*client)->read(std::move(tags));
    const auto now = now_ms();
    if (state_ != DeviceState::Online) publisher_->state(*(state_ = DeviceState::Online));
    if (!values) {
        // The PLC answers but refuses the read: the values are no longer current.
        {
            std::lock_guard lock(error_lock_);
            plc_error_ = values.error().display();
        }
        mark_stale(now);
        co_return;
    }
    {
        std::lock_guard lock(error_lock_);
        plc_error_.clear();
    }
    const bool all = stale_ || !settings_.on_change;
    stale_ = false;
    for (std::size_t i = 0; i < tags_.size(); ++i) {
        Json v = ostra::s7::to_json_value((*values)[i]);
        if (!all && last_[i] && *last_[i] == v) continue;
        publisher_->value(topics_[i], now, v, Quality::Good);
        last_[i] = std::move(v);
    }
}

asio::awaitable<void> TagPublishing::run(std::chrono::milliseconds grace) {
    constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);
    auto next = std::chrono::steady_clock::now();
    while (!stopping_) {
        co_await poll_once();
        ++polls_;
        if (settings_.count != 0 && polls_ >= settings_.count) break;
        next += settings_.interval;
        // A poll that overran its interval starts the next one at once, without a burst to catch up.
        next = std::max(next, std::chrono::steady_clock::now());
        timer_.expires_at(next);
        if (stopping_) break;
        co_await timer_.async_wait(kTuple);
    }
    publisher_->state(DeviceState::Offline);
    const auto until = std::chrono::steady_clock::now() + grace;
    while (publisher_->status().queued > 0 && std::chrono::steady_clock::now() < until) {
        timer_.expires_after(std::chrono::milliseconds(20));
        co_await timer_.async_wait(kTuple);
    }
    publisher_->close();
}

Json TagPublishing::status() const {
    Json j = publish::to_json(publisher_->status());
    j["tags"] = tags_.size();
    j["polls"] = polls_.load();
    std::lock_guard lock(error_lock_);
    j["plcError"] = plc_error_.empty() ? Json(nullptr) : Json(plc_error_);
    return j;
}

}  // namespace vantrel
