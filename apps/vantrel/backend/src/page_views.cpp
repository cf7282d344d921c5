/*
 * Merges the tags that a device's open page views want read into one list without repeats, and
 * sends each finished read cycle out as an event. A view's tags and interval are stored under its
 * name until it is removed or its lease runs out, and each of these changes rebuilds the list. The
 * revision tells whoever planned from tags() that the plan is stale. One mutex guards the views,
 * the list, the revision and the last values.
 */
#include "vantrel/page_views.hpp"

#include "vantrel/device_alarms.hpp"

namespace vantrel {

using Clock = std::chrono::steady_clock;

PageViews::PageViews(std::string device_id, std::shared_ptr<EventSink> events, std::chrono::milliseconds lease)
    : device_id_(std::move(device_id)), events_(std::move(events)), lease_(lease) {}

// The caller holds m_. Tags are merged in the order of views_, and the first at a place wins:
// views with {a, b} and {b, c} give a, b, c.
void PageViews::rebuild_locked() {
    std::vector<ViewTag> shown;
    for (const auto& [id, v] : views_)
        for (const auto& t : v.tags) {
            bool seen = false;
            for (const auto& s : shown) seen = seen || same_place(s.tag, t.tag);
            if (!seen) shown.push_back(t);
        }
    bool same = shown.size() == shown_.size();
    for (std::size_t i = 0; same && i < shown.size(); ++i) same = same_place(shown[i].tag, shown_[i].tag);
    shown_ = std::move(shown);
    // Only places and their order count: a tag renamed at the same place gets its new entry in
    // shown_ without a new revision.
    if (!same) ++revision_;
}

bool PageViews::subscribe(const std::string& view, std::vector<ViewTag> tags, std::chrono::milliseconds interval) {
    std::lock_guard lk(m_);
    const auto before = revision_;
    // Creates the view on first use; a repeated call replaces its tags and renews its lease.
    auto& v = views_[view];
    const bool interval_changed = v.interval != interval;
    v.tags = std::move(tags);
    v.interval = interval;
    v.renewed = Clock::now();
    rebuild_locked();
    // A new interval must reach the plan too.
    if (interval_changed && revision_ == before) ++revision_;
    return revision_ != before;
}

bool PageViews::unsubscribe(const std::string& view) {
    std::lock_guard lk(m_);
    if (views_.erase(view) == 0) return false;
    rebuild_locked();
    return true;
}

std::vector<ostra::s7::S7Tag> PageViews::tags() const {
    std::lock_guard lk(m_);
    std::vector<ostra::s7::S7Tag> out;
    for (const auto& t : shown_) out.push_back(t.tag);
    return out;
}

std::uint64_t PageViews::revision() const {
    std::lock_guard lk(m_);
    return revision_;
}

std::chrono::milliseconds PageViews::interval() const {
    std::lock_guard lk(m_);
    // An hour is the ceiling, and also the answer without views; intervals of 500 and 2000 ms give
    // 500.
    std::chrono::milliseconds iv{3600000};
    for (const auto& [id, v] : views_) iv = std::min(iv, v.interval);
    return iv;
}

bool PageViews::done() const {
    std::lock_guard lk(m_);
    return views_.empty();
}

Json PageViews::last_values() const {
    std::lock_guard lk(m_);
    return last_;
}

void PageViews::on_cycle(const Cycle& cycle, std::span<const std::size_t> at) {
    Json payload = Json::object();
    {
        std::lock_guard lk(m_);
        // Views of a page that went away lapse here; the session plans without them next time.
        const auto now = Clock::now();
        bool lapsed = false;
        for (auto it = views_.begin(); it != views_.end();)
            if (now - it->second.renewed > lease_) {
                it = views_.erase(it);
                lapsed = true;
            } else {
                ++it;
            }
        Json values = Json::array();
        for (std::size_t i = 0; i < shown_.size() && i < at.size(); ++i)
            values.push_back(reading_json(shown_[i].name, shown_[i].address, shown_[i].tag, cycle.readings[at[i]]));
        last_ = values;
        // Rebuilt only after the values are taken: the indexes in at belong to the list as it
        // stood before the lapse.
        if (lapsed) rebuild_locked();
        payload["device_id"] = device_id_;
        payload["t"] = cycle.t_ms;
        payload["seq"] = cycle.seq;
        payload["latency_ms"] = cycle.latency_ms;
        payload["interval_ms"] = cycle.interval.count();
        payload["late_ms"] = cycle.late_ms;
        if (cycle.error) {
            payload["err"] = cycle.error->text;
            payload["kind"] = cycle.error->kind_name();
            if (!cycle.error->fix.empty()) payload["fix"] = cycle.error->fix;
        }
        payload["values"] = std::move(values);
    }
    // The lock is released by now, so a listener may call back into this object without a
    // deadlock.
    if (!events_) return;
    try {
        events_->emit("device-values", payload);
    } catch (...) {
        // A listener's failure is its own.
    }
}

}  // namespace vantrel
