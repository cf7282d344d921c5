#pragma once
// The bit ranges of the simulator's memory that a client wrote. The
// simulator's own setters (its signal generator) leave them alone until the
// user releases them, so a value written by a client stays. No I/O here.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ostra::s7::sim {

struct BitRange {
    std::uint8_t area = 0;
    std::uint16_t db = 0;
    std::uint32_t begin = 0;  // first bit
    std::uint32_t end = 0;    // one past the last bit
    bool operator==(const BitRange&) const = default;
};

class HeldRanges {
public:
    // Ranges kept at most; a client writing scattered bits beyond this holds nothing more.
    static constexpr std::size_t kMaxRanges = 4096;

    // Adds the range, merged with ranges of the same area it overlaps or touches.
    void hold(BitRange r);
    bool overlaps(const BitRange& r) const;
    // Ends the hold on the bits of r; held bits around it stay held.
    void release(const BitRange& r);
    void clear() { ranges_.clear(); }
    const std::vector<BitRange>& ranges() const { return ranges_; }

private:
    std::vector<BitRange> ranges_;
};

}  // namespace ostra::s7::sim
