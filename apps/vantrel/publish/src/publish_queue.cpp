/*
 * Holds outgoing messages oldest first: the first in_flight_ entries of memory_ have been handed
 * to the link, the rest of memory_ waits behind them, and the spill file holds what is newer
 * still. push adds at the newest end, next_waiting and mark_in_flight move the boundary on,
 * acknowledged removes an entry, and refill tops memory up from the front of the file. No lock is
 * taken here, so the owner has to serialise the calls.
 */
#include "vantrel/publish/publish_queue.hpp"

#include <algorithm>

namespace vantrel::publish {

PublishQueue::PublishQueue(QueueLimits limits, std::unique_ptr<SpillStore> spill)
    : limits_(limits), spill_(std::move(spill)) {
    limits_.memory = std::max<std::size_t>(limits_.memory, 1);
    limits_.total = std::max(limits_.total, limits_.memory);
    refill();
}

std::size_t PublishQueue::depth() const { return memory_.size() + (spill_ ? spill_->size() : 0); }

void PublishQueue::spill_failed(std::string error) {
    // Without a working file the queue goes on in memory alone, within its memory bound.
    spill_error_ = std::move(error);
    spill_.reset();
    limits_.total = limits_.memory;
}

void PublishQueue::push(QueuedMessage m) {
    const std::size_t bound = spill_ ? limits_.total : limits_.memory;
    if (depth() >= bound) drop_oldest_waiting();
    if (depth() >= bound) {
        // Everything held is in flight: the newest cannot displace those.
        ++dropped_;
        return;
    }
    // Once anything is in the file, newer messages follow it there to keep the order.
    if (spill_ && (spill_->size() > 0 || memory_.size() >= limits_.memory)) {
        if (auto ok = spill_->push_back(m); ok) return;
        else spill_failed(ok.error());
        if (memory_.size() >= limits_.memory) drop_oldest_waiting();
    }
    memory_.push_back({std::move(m), std::nullopt});
}

void PublishQueue::drop_oldest_waiting() {
    if (in_flight_ < memory_.size()) {
        // Index in_flight_ is the oldest entry not yet sent, so the entries before it keep their
        // positions and mids.
        memory_.erase(memory_.begin() + static_cast<std::ptrdiff_t>(in_flight_));
        ++dropped_;
        refill();
    } else if (spill_ && spill_->size() > 0) {
        if (auto ok = spill_->drop_front(1); ok) ++dropped_;
        else spill_failed(ok.error());
    }
}

void PublishQueue::refill() {
    // Reading only at half full or less fetches in batches: with a memory limit of 100, 51 entries
    // read nothing, 50 take up to 50 more.
    if (!spill_ || spill_->size() == 0 || memory_.size() > limits_.memory / 2) return;
    auto taken = spill_->take_front(limits_.memory - memory_.size());
    if (!taken) return spill_failed(taken.error());
    for (auto& m : *taken) memory_.push_back({std::move(m), std::nullopt});
}

const QueuedMessage* PublishQueue::next_waiting() {
    if (in_flight_ == memory_.size()) refill();
    return in_flight_ < memory_.size() ? &memory_[in_flight_].message : nullptr;
}

void PublishQueue::mark_in_flight(int mid) {
    if (in_flight_ >= memory_.size()) return;
    ++topics_in_flight_[memory_[in_flight_].message.topic];
    memory_[in_flight_++].mid = mid;
}

void PublishQueue::settled(const std::string& topic) {
    if (auto it = topics_in_flight_.find(topic); it != topics_in_flight_.end() && --it->second == 0) topics_in_flight_.erase(it);
}

void PublishQueue::discard_waiting() {
    if (in_flight_ < memory_.size()) {
        memory_.erase(memory_.begin() + static_cast<std::ptrdiff_t>(in_flight_));
        ++dropped_;
    }
}

bool PublishQueue::acknowledged(int mid) {
    const auto end = memory_.begin() + static_cast<std::ptrdiff_t>(in_flight_);
    const auto it = std::find_if(memory_.begin(), end, [mid](const Entry& e) { return e.mid == mid; });
    if (it == end) return false;
    settled(it->message.topic);
    memory_.erase(it);
    --in_flight_;
    refill();
    return true;
}

void PublishQueue::park_in_spill() {
    if (!spill_ || memory_.empty()) return;
    std::vector<QueuedMessage> head;
    head.reserve(memory_.size());
    // In-flight messages go back too, as no acknowledgement came for them. Putting all of them in
    // front keeps the order, because the file holds only newer ones.
    for (auto& e : memory_) head.push_back(std::move(e.message));
    if (auto ok = spill_->push_front(head); !ok) return spill_failed(ok.error());
    memory_.clear();
    in_flight_ = 0;
    topics_in_flight_.clear();
}

}  // namespace vantrel::publish
