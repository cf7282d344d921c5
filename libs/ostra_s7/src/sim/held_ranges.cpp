#include "sim/held_ranges.hpp"

#include <algorithm>

namespace ostra::s7::sim {

namespace {

bool same_area(const BitRange& a, const BitRange& b) { return a.area == b.area && a.db == b.db; }

}  // namespace

void HeldRanges::hold(BitRange r) {
    if (r.begin >= r.end) return;
    // Absorb every range the new one overlaps or touches; what is left does neither.
    std::erase_if(ranges_, [&](const BitRange& h) {
        if (!same_area(h, r) || h.end < r.begin || r.end < h.begin) return false;
        r.begin = std::min(r.begin, h.begin);
        r.end = std::max(r.end, h.end);
        return true;
    });
    if (ranges_.size() < kMaxRanges) ranges_.push_back(r);
}

bool HeldRanges::overlaps(const BitRange& r) const {
    return std::ranges::any_of(ranges_, [&](const BitRange& h) { return same_area(h, r) && h.begin < r.end && r.begin < h.end; });
}

void HeldRanges::release(const BitRange& r) {
    // What lies outside r stays held: a release of one point leaves its neighbours.
    std::vector<BitRange> kept;
    kept.reserve(ranges_.size() + 1);
    for (const auto& h : ranges_) {
        if (!same_area(h, r) || h.end <= r.begin || r.end <= h.begin) {
            kept.push_back(h);
            continue;
        }
        if (h.begin < r.begin) kept.push_back({h.area, h.db, h.begin, r.begin});
        if (r.end < h.end) kept.push_back({h.area, h.db, r.end, h.end});
    }
    ranges_ = std::move(kept);
}

}  // namespace ostra::s7::sim
