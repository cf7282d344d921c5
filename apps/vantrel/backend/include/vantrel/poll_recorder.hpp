#pragma once
// One poll's outcome as a recording batch: the values through the trigger and
// the alarms, and a lost link as a marked gap (an event, never a copied value).
// The CLI's `record` and the page's recordings both run their polls through it.
#include <cstdint>
#include <string>
#include <vector>

#include "ostra/record/alarm_set.hpp"
#include "ostra/record/recording_writer.hpp"
#include "ostra/record/sample_gate.hpp"
#include "ostra/s7/client.hpp"

namespace vantrel {

class PollRecorder {
public:
    PollRecorder(ostra::record::TriggerConfig trigger, std::vector<ostra::record::AlarmDef> alarms, std::size_t tags);
    // A read that came back; a refused item writes no sample.
    void read(std::int64_t t_ms, std::vector<ostra::s7::S7Client::ReadItem> items, ostra::record::Batch& out,
              std::vector<ostra::record::AlarmTransition>& transitions);
    // No values this time: the link is down or the read failed. True when this opens a gap.
    bool failed(std::int64_t t_ms, const std::string& reason, ostra::record::Batch& out);
    // An operator acknowledged; the events go into the batch.
    void acknowledge(std::optional<std::size_t> alarm, std::int64_t t_ms, ostra::record::Batch& out,
                     std::vector<ostra::record::AlarmTransition>& transitions);

    const ostra::record::AlarmSet& alarms() const { return alarms_; }
    std::uint64_t edges() const { return gate_.edges(); }
    std::uint64_t gaps() const { return gaps_; }
    std::uint64_t polls() const { return polls_; }
    bool up() const { return up_; }

private:
    ostra::record::SampleGate gate_;
    ostra::record::AlarmSet alarms_;
    bool up_ = true;
    std::uint64_t gaps_ = 0, polls_ = 0;
};

}  // namespace vantrel
