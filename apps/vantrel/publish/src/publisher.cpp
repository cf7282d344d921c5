/*
 * Turns tag values and device states into queued messages and hands them to the MQTT link as
 * acknowledgements make room. Callers go through enqueue, the link calls back into the on_
 * methods, and both sides end in pump, which does the sending. m_ guards the queue, the link
 * pointer and the flags, and pump expects it to be held already. Messages may be queued before the
 * broker is reached; stop says offline and waits for the queue to drain before close, which parks
 * the rest in the spill file.
 */
#include "vantrel/publish/publisher.hpp"

#include <thread>

#include "vantrel/publish/topic.hpp"

namespace vantrel::publish {

std::string_view device_state_name(DeviceState s) {
    switch (s) {
        case DeviceState::Online: return "online";
        case DeviceState::PlcLost: return "plc_lost";
        case DeviceState::Offline: return "offline";
    }
    return "offline";
}

nlohmann::json to_json(const PublishStatus& s) {
    nlohmann::json j = nlohmann::json::object();
    j["connected"] = s.connected;
    j["queued"] = s.queued;
    j["inFlight"] = s.in_flight;
    j["sent"] = s.sent;
    j["dropped"] = s.dropped;
    j["error"] = s.error.empty() ? nlohmann::json(nullptr) : nlohmann::json(s.error);
    return j;
}

std::expected<std::unique_ptr<Publisher>, std::string> Publisher::start(PublisherOptions o) {
    auto prefix = topic_prefix(o.prefix);
    if (!prefix) return std::unexpected(prefix.error());
    auto device = topic_level(o.device);
    if (!device) return std::unexpected("Device name: " + device.error());
    std::unique_ptr<Publisher> p(new Publisher());
    // With prefix "plant" and device "press/1" this gives "plant/press%2F1/": the slash is escaped
    // so that the device stays one topic level.
    p->base_topic_ = *prefix + "/" + *device + "/";
    p->state_topic_ = p->base_topic_ + "$state";
    // A limit of 0 would keep pump's loop from ever sending.
    p->max_in_flight_ = std::max(1u, o.broker.max_in_flight);
    p->on_broker_ = std::move(o.on_broker);
    std::unique_ptr<SpillStore> spill;
    if (!o.spill_path.empty()) {
        auto opened = SpillStore::open(o.spill_path);
        if (!opened) return std::unexpected(opened.error());
        spill = std::move(*opened);
    }
    p->queue_ = std::make_unique<PublishQueue>(o.limits, std::move(spill));
    // The callbacks keep this raw pointer; it stays valid when the unique_ptr is moved to the
    // caller, as the object itself does not move.
    auto* self = p.get();
    LinkEvents events{[self] { self->on_connected(); }, [self](std::string r) { self->on_lost(std::move(r)); },
                      [self](int mid) { self->on_acknowledged(mid); }};
    auto link = MqttLink::start(o.broker, p->state_topic_, device_state_name(DeviceState::Offline), std::move(events));
    if (!link) return std::unexpected(link.error());
    std::lock_guard lock(p->m_);
    p->link_ = std::move(*link);
    return p;
}

Publisher::~Publisher() {
    if (link_) link_->stop();
}

std::expected<std::string, std::string> Publisher::tag_topic(std::string_view tag_name) const {
    auto level = topic_level(tag_name);
    if (!level) return std::unexpected("Tag '" + std::string(tag_name) + "': " + level.error());
    return base_topic_ + *level;
}

void Publisher::value(const std::string& topic, std::int64_t epoch_ms, const nlohmann::json& v, Quality q) {
    enqueue({topic, sample_payload(epoch_ms, v, q)});
}

void Publisher::state(DeviceState s) {
    {
        std::lock_guard lock(m_);
        state_ = s;
    }
    enqueue({state_topic_, std::string(device_state_name(s))});
}

void Publisher::enqueue(QueuedMessage m) {
    std::lock_guard lock(m_);
    queue_->push(std::move(m));
    pump();
}

void Publisher::pump() {
    // While resending_ is set, nothing new goes out until the messages left from before the outage
    // are all acknowledged.
    if (!link_ || !connected_ || resending_) return;
    while (queue_->in_flight() < max_in_flight_) {
        const auto* next = queue_->next_waiting();
        if (!next) return;
        // One message per topic in flight at a time (the queue keeps its order):
        // with two of one topic out, a lost acknowledgement has the library resend
        // the older after the broker already passed on the newer.
        if (queue_->topic_in_flight(next->topic)) return;
        auto mid = link_->publish(next->topic, next->payload);
        if (mid) {
            queue_->mark_in_flight(*mid);
        } else {
            error_ = "Message to " + next->topic + " refused: " + mid.error();
            // The refused message is taken out so that the loop goes on to the next one instead of
            // trying the same one forever.
            queue_->discard_waiting();
        }
    }
}

void Publisher::on_connected() {
    {
        std::lock_guard lock(m_);
        connected_ = true;
        error_.clear();
        // Entries still in flight at this point were sent over the earlier connection and are left
        // to the library to send again.
        resending_ = queue_->in_flight() > 0;
        // Back after an outage: the retained state says "online" again, after what waited.
        if (was_connected_ && state_) queue_->push({state_topic_, std::string(device_state_name(*state_))});
        was_connected_ = true;
        pump();
    }
    // Called after m_ is released, so the handler may call status() or queue a value.
    if (on_broker_) on_broker_(true, {});
}

void Publisher::on_lost(std::string reason) {
    bool was;
    {
        std::lock_guard lock(m_);
        // Further failures while already disconnected keep the first reason; only a loss after a
        // working connection replaces it.
        if (connected_ || error_.empty()) error_ = "Broker: " + reason;
        was = connected_;
        connected_ = false;
    }
    if (was && on_broker_) on_broker_(false, reason);
}

void Publisher::on_acknowledged(int mid) {
    std::lock_guard lock(m_);
    // A mid the queue does not know leaves the sent count alone.
    if (queue_->acknowledged(mid)) ++sent_;
    if (queue_->in_flight() == 0) resending_ = false;
    pump();
}

PublishStatus Publisher::status() const {
    std::lock_guard lock(m_);
    PublishStatus s;
    s.connected = connected_;
    s.queued = queue_->depth();
    s.in_flight = queue_->in_flight();
    s.sent = sent_;
    s.dropped = queue_->dropped();
    s.error = !error_.empty() ? error_ : queue_->spill_error();
    return s;
}

void Publisher::stop(std::chrono::milliseconds grace) {
    state(DeviceState::Offline);
    const auto until = std::chrono::steady_clock::now() + grace;
    for (;;) {
        {
            std::lock_guard lock(m_);
            // depth() includes messages in flight, so 0 means the offline state has been
            // acknowledged or dropped too.
            if (queue_->depth() == 0 || std::chrono::steady_clock::now() >= until) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    close();
}

void Publisher::close() {
    // Stopped before m_ is taken: the callbacks lock it as well, and waiting for one with the lock
    // held could deadlock.
    if (link_) link_->stop();
    std::lock_guard lock(m_);
    connected_ = false;
    queue_->park_in_spill();
}

}  // namespace vantrel::publish
