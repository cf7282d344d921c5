/*
 * Decides which polled values reach a recording: all present values, those that changed, or those
 * in a time window around an edge of one tag. In edge mode, polls outside a window wait in ring_;
 * an edge moves the recent ones to out, and polls then pass straight through until post_until_.
 * Times must not run backwards, since the ring is trimmed from its front.
 */
#include "ostra/record/sample_gate.hpp"

#include <cmath>

namespace ostra::record {

// Splitting at the last colon lets the tag hold one: "DB1.DBD0:Real:rising" gives the tag
// "DB1.DBD0:Real".
std::optional<EdgeSpec> parse_edge_spec(const std::string& text) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    const auto kind = text.substr(colon + 1);
    if (kind == "rising") return EdgeSpec{text.substr(0, colon), EdgeKind::Rising};
    if (kind == "falling") return EdgeSpec{text.substr(0, colon), EdgeKind::Falling};
    return std::nullopt;
}

SampleGate::SampleGate(TriggerConfig config, std::size_t tag_count) : config_(config), last_written_(tag_count) {}

void SampleGate::write_all(const Poll& p, std::vector<Sample>& out) const {
    for (std::size_t i = 0; i < p.values.size(); ++i)
        if (p.values[i]) out.push_back({p.t_ms, i, *p.values[i]});
}

void SampleGate::write_changes(const Poll& p, std::vector<Sample>& out) {
    for (std::size_t i = 0; i < p.values.size() && i < last_written_.size(); ++i) {
        const auto& v = p.values[i];
        if (!v) continue;
        // Comparing with the last written value lets slow drift add up: with deadband 1, after 10
        // a 10.6 is skipped and 11.2 is written.
        auto& last = last_written_[i];
        bool changed = !last;
        if (last) {
            const auto a = number_of(*v), b = number_of(*last);
            changed = a && b ? std::fabs(*a - *b) > config_.deadband : *v != *last;
        }
        if (!changed) continue;
        last = *v;
        out.push_back({p.t_ms, i, *v});
    }
}

// The first number only sets the baseline. Missing and text values leave it alone, so 0, missing,
// 5 is still a rising edge.
bool SampleGate::is_edge(const std::optional<SampleValue>& now) {
    if (!now) return false;
    const auto n = number_of(*now);
    if (!n) return false;
    const bool on = *n != 0;
    const auto before = last_edge_value_;
    last_edge_value_ = on;
    if (!before) return false;
    return config_.edge == EdgeKind::Rising ? (!*before && on) : (*before && !on);
}

void SampleGate::poll(std::int64_t t_ms, const std::vector<std::optional<SampleValue>>& values, std::vector<Sample>& out) {
    Poll p{t_ms, values};
    switch (config_.mode) {
        case TriggerMode::EveryPoll: write_all(p, out); return;
        case TriggerMode::OnChange: write_changes(p, out); return;
        case TriggerMode::Edge: break;
    }
    const bool edge = config_.edge_tag < values.size() && is_edge(values[config_.edge_tag]);
    if (edge) {
        ++edges_;
        for (const auto& held : ring_)
            if (held.t_ms >= t_ms - config_.pre_ms) write_all(held, out);
        ring_.clear();
        // A second edge inside the window stretches it.
        post_until_ = t_ms + config_.post_ms;
    }
    // The edge's own poll is written here too, even with post_ms 0.
    if (post_until_ && t_ms <= *post_until_) {
        write_all(p, out);
        return;
    }
    post_until_.reset();
    ring_.push_back(std::move(p));
    while (!ring_.empty() && ring_.front().t_ms < t_ms - config_.pre_ms) ring_.pop_front();
}

// Without this, a value unchanged across the gap would not be written again. An open post window
// stays open.
void SampleGate::gap() {
    last_edge_value_.reset();
    ring_.clear();
    for (auto& v : last_written_) v.reset();
}

}  // namespace ostra::record
