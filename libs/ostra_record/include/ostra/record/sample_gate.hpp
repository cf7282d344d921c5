#pragma once
// Which polled values go into the recording: every poll, only changes (beyond a
// deadband), or the seconds around an edge of a Bool. Pure: values in, samples out.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "ostra/record/record_types.hpp"

namespace ostra::record {

enum class TriggerMode : unsigned char {
    EveryPoll,  // each value of each poll
    OnChange,   // a value that differs from the last written one by more than the deadband
    Edge,       // every poll from pre_ms before an edge of one Bool to post_ms after it
};

enum class EdgeKind : unsigned char {
    Rising,   // false to true
    Falling,  // true to false
};

struct TriggerConfig {
    TriggerMode mode = TriggerMode::EveryPoll;
    double deadband = 0;       // OnChange: numbers must move by more than this
    std::size_t edge_tag = 0;  // Edge: the Bool whose edge starts a window
    EdgeKind edge = EdgeKind::Rising;
    std::int64_t pre_ms = 0, post_ms = 0;
};

// "TAG:rising" or "TAG:falling": the tag's text and the edge.
struct EdgeSpec {
    std::string tag;
    EdgeKind edge;
};
std::optional<EdgeSpec> parse_edge_spec(const std::string& text);

class SampleGate {
public:
    SampleGate(TriggerConfig config, std::size_t tag_count);
    // One poll's values, nullopt for a tag without one (a refused item). Appends what to write.
    void poll(std::int64_t t_ms, const std::vector<std::optional<SampleValue>>& values, std::vector<Sample>& out);
    // The link was lost: no edge or change is seen across the gap, and values held for a
    // window from before it are dropped.
    void gap();
    std::uint64_t edges() const { return edges_; }

private:
    struct Poll {
        std::int64_t t_ms;
        std::vector<std::optional<SampleValue>> values;
    };
    void write_all(const Poll& p, std::vector<Sample>& out) const;
    void write_changes(const Poll& p, std::vector<Sample>& out);
    bool is_edge(const std::optional<SampleValue>& now);

    TriggerConfig config_;
    std::vector<std::optional<SampleValue>> last_written_;
    std::optional<bool> last_edge_value_;
    std::deque<Poll> ring_;
    std::optional<std::int64_t> post_until_;
    std::uint64_t edges_ = 0;
};

}  // namespace ostra::record
