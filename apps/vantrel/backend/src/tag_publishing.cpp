/*
 * Publishes the readings of PLC poll cycles to a broker and reports progress as events. create()
 * fixes one topic per tag, after which tags_, topics_ and last_ are parallel vectors sharing one
 * index. on_cycle() drives the normal flow: it tracks the device state, sends values and calls
 * announce(), which emits a throttled status(). Shutdown goes through finish(), which gives the
 * queue time to drain, or in two steps through say_offline() and close_now(); finished_ lets just
 * one of these paths send the Offline state. m_ guards the PLC error text and the bookkeeping of
 * announcements.
 */
#include "vantrel/tag_publishing.hpp"

#include <algorithm>

#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "vantrel/wall_clock.hpp"

namespace vantrel {

using publish::DeviceState;

// last_ takes its size from the member tags_, because the parameter has been moved from by then.
// Members initialise in declaration order, so tags_ must stay declared before last_. Its entries
// start empty, meaning nothing has been sent yet.
TagPublishing::TagPublishing(std::unique_ptr<publish::Publisher> p, std::vector<PublishedTag> tags,
                             std::vector<std::string> topics, PollSettings s, Shown shown,
                             std::shared_ptr<EventSink> events)
    : publisher_(std::move(p)), tags_(std::move(tags)), topics_(std::move(topics)), settings_(s), shown_(std::move(shown)),
      events_(std::move(events)), last_(tags_.size()) {}

std::expected<std::shared_ptr<TagPublishing>, std::string> TagPublishing::create(std::unique_ptr<publish::Publisher> publisher,
                                                                                std::vector<PublishedTag> tags,
                                                                                PollSettings settings, Shown shown,
                                                                                std::shared_ptr<EventSink> events) {
    std::vector<std::string> topics;
    for (const auto& t : tags) {
        auto topic = publisher->tag_topic(t.name);
        if (!topic) return std::unexpected(topic.error());
        // Duplicates are looked for among the topics, so two different names that map to one topic
        // are refused too.
        if (std::find(topics.begin(), topics.end(), *topic) != topics.end())
            return std::unexpected("Tag '" + t.name + "' is named twice");
        topics.push_back(std::move(*topic));
    }
    return std::shared_ptr<TagPublishing>(new TagPublishing(std::move(publisher), std::move(tags), std::move(topics),
                                                            settings, std::move(shown), std::move(events)));
}

std::vector<ostra::s7::S7Tag> TagPublishing::tags() const {
    std::vector<ostra::s7::S7Tag> out;
    out.reserve(tags_.size());
    for (const auto& t : tags_) out.push_back(t.tag);
    return out;
}

void TagPublishing::stop() { stopping_ = true; }

// Runs once per outage, guarded by stale_. A tag that never had a good value goes out as null, and
// last_ is left as it was.
void TagPublishing::mark_stale(std::int64_t now) {
    if (stale_) return;
    stale_ = true;
    for (std::size_t i = 0; i < tags_.size(); ++i)
        publisher_->value(topics_[i], now, last_[i].value_or(Json(nullptr)), publish::Quality::Stale);
}

// at[i] is the index in cycle.readings that belongs to tags_[i]; it is not checked, so at needs an
// entry for each tag.
void TagPublishing::on_cycle(const Cycle& cycle, std::span<const std::size_t> at) {
    if (stopping_) return;
    ++polls_;
    // A count of 0 means no limit. With a count of 3, the third cycle sets stopping_ but is still
    // published, and the fourth returns at the top. Failed cycles count as well.
    if (settings_.count != 0 && polls_ >= settings_.count) stopping_ = true;
    const bool link_down = cycle.error && cycle.error->kind == ErrorKind::NotConnected;
    if (cycle.error) {
        {
            std::lock_guard lock(m_);
            plc_error_ = cycle.error->text;
        }
        // Lost: the PLC is out of reach. Refused: it answers, but the values are no longer current.
        const auto state = link_down || !state_ ? DeviceState::PlcLost : *state_;
        // Sent on a change only, so a long outage announces its state once.
        if (state_ != state) publisher_->state(*(state_ = state));
        mark_stale(cycle.t_ms);
        announce(false);
        return;
    }
    {
        std::lock_guard lock(m_);
        plc_error_.clear();
    }
    if (state_ != DeviceState::Online) publisher_->state(*(state_ = DeviceState::Online));
    // Taken before stale_ is cleared: the first good cycle after an outage sends its good readings
    // even if unchanged, since the last message for them said Stale.
    const bool all = stale_ || !settings_.on_change;
    stale_ = false;
    for (std::size_t i = 0; i < tags_.size(); ++i) {
        const auto& r = cycle.readings[at[i]];
        if (r.quality != Quality::Good) continue;
        Json v = ostra::s7::to_json_value(r.value);
        if (!all && last_[i] && *last_[i] == v) continue;
        publisher_->value(topics_[i], cycle.t_ms, v, publish::Quality::Good);
        last_[i] = std::move(v);
    }
    announce(false);
}

asio::awaitable<void> TagPublishing::finish(std::chrono::milliseconds grace) {
    stopping_ = true;
    // A second caller returns at once, without waiting for the queue or closing the publisher.
    if (finished_.exchange(true)) co_return;
    publisher_->state(DeviceState::Offline);
    asio::steady_timer timer(co_await asio::this_coro::executor);
    const auto until = std::chrono::steady_clock::now() + grace;
    while (publisher_->status().queued > 0 && std::chrono::steady_clock::now() < until) {
        timer.expires_after(std::chrono::milliseconds(20));
        // as_tuple hands back the wait's error as a value instead of throwing it past the close()
        // below.
        co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    }
    publisher_->close();
    announce(true);
}

void TagPublishing::say_offline() {
    stopping_ = true;
    if (finished_.exchange(true)) return;
    publisher_->state(DeviceState::Offline);
}

void TagPublishing::close_now() {
    publisher_->close();
    announce(true);
}

// status() locks m_ itself, so it is called before the lock here. emit() runs after the lock is
// released, so a listener can ask for status() in turn.
void TagPublishing::announce(bool force) {
    if (!events_) return;
    auto j = status();
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(m_);
        auto key = j;
        // The poll counter moves with each cycle and would make every text look new.
        key.erase("polls");
        const auto text = key.dump();
        // A change within a second of the last event is held back without touching
        // last_announced_, so a later call still sees it as new. A change at 0.4 s goes out with
        // the first call from 1 s on.
        if (!force && (text == last_announced_ || now - announced_ < std::chrono::seconds(1))) return;
        last_announced_ = text;
        announced_ = now;
    }
    try {
        events_->emit("publish-status", j);
    } catch (...) {
        // A listener's failure is its own.
    }
}

Json TagPublishing::status() const {
    const auto b = publisher_->status();
    Json j = Json::object();
    j["device_id"] = shown_.device_id;
    // Stays true after stop() alone; it turns false once finish() or say_offline() has set
    // finished_.
    j["running"] = !finished_.load();
    j["broker"] = shown_.broker;
    j["topic"] = shown_.topic;
    j["connected"] = b.connected;
    j["queued"] = b.queued;
    j["in_flight"] = b.in_flight;
    j["sent"] = b.sent;
    j["dropped"] = b.dropped;
    Json names = Json::array();
    for (const auto& t : tags_) names.push_back(t.name);
    j["tags"] = std::move(names);
    j["polls"] = polls_.load();
    j["err"] = b.error.empty() ? Json(nullptr) : Json(b.error);
    j["kind"] = b.error.empty() ? Json(nullptr) : Json(ostra::protocol::cause_name(ErrorKind::Broker));
    {
        std::lock_guard lock(m_);
        j["plc_err"] = plc_error_.empty() ? Json(nullptr) : Json(plc_error_);
    }
    // The keys of earlier versions, until the page reads the ones above.
    j["inFlight"] = b.in_flight;
    j["error"] = j["err"];
    j["plcError"] = j["plc_err"];
    return j;
}

}  // namespace vantrel
