#pragma once
// Reads a recording, finished or still being written (another process's commits
// show as they land). Time ranges are inclusive; no bound means the whole file.
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "ostra/record/record_types.hpp"

namespace ostra::record {

struct TimeRange {
    std::int64_t from = std::numeric_limits<std::int64_t>::min();
    std::int64_t to = std::numeric_limits<std::int64_t>::max();
};

// One bucket of a decimated series: its first sample's time and the lowest and highest value.
struct MinMax {
    std::int64_t t_ms;
    double min, max;
};

struct RecordingSummary {
    std::uint64_t samples = 0;
    std::uint64_t gaps = 0;  // 'lost' link events
    std::optional<std::int64_t> first_ms, last_ms;
};

class RecordingReader {
public:
    static std::expected<RecordingReader, RecordError> open(const std::string& path);
    RecordingReader(RecordingReader&&) noexcept;
    RecordingReader& operator=(RecordingReader&&) noexcept;
    ~RecordingReader();

    const RecordingMeta& meta() const;
    const std::vector<TagInfo>& tags() const;
    // Samples in time order (and tag order within one time).
    std::expected<void, RecordError> samples(TimeRange range, const std::function<void(const Sample&)>& each) const;
    std::expected<std::vector<LinkEvent>, RecordError> links(TimeRange range) const;
    std::expected<std::vector<AlarmEvent>, RecordError> alarms(TimeRange range) const;
    std::expected<RecordingSummary, RecordError> summary() const;
    // Each tag's numeric samples in the range cut into `buckets` equal spans of time,
    // each span reduced to its min and max: enough to draw a day at one bucket a pixel.
    std::expected<std::vector<std::vector<MinMax>>, RecordError> decimate(TimeRange range, std::size_t buckets) const;

private:
    struct Impl;
    explicit RecordingReader(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace ostra::record
