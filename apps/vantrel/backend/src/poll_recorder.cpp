/*
 * Turns poll results into the entries of a recording batch. read passes good values through the
 * trigger gate and the alarm engine, while failed notes a lost link; up_ links the two, so an
 * outage gives one Lost and one Back entry.
 */
#include "vantrel/poll_recorder.hpp"

#include "vantrel/sample_values.hpp"

namespace vantrel {

namespace rec = ostra::record;

PollRecorder::PollRecorder(rec::TriggerConfig trigger, std::vector<rec::AlarmDef> alarms, std::size_t tags)
    : gate_(trigger, tags), alarms_(std::move(alarms)) {}

void PollRecorder::read(std::int64_t t_ms, std::vector<ostra::s7::S7Client::ReadItem> items, rec::Batch& out,
                        std::vector<rec::AlarmTransition>& transitions) {
    if (!up_) out.links.push_back({t_ms, rec::LinkChange::Back, ""});
    up_ = true;
    ++polls_;
    std::vector<std::optional<ostra::s7::S7Value>> values;
    values.reserve(items.size());
    // An item without a value stays in the list as an empty one, so positions still match the tag
    // indexes.
    for (auto& i : items) values.push_back(std::move(i.value));
    const auto samples = to_samples(values);
    gate_.poll(t_ms, samples, out.samples);
    // The caller's list may already hold transitions; only those added from here on become events.
    const auto first = transitions.size();
    alarms_.update(t_ms, samples, transitions);
    for (auto i = first; i < transitions.size(); ++i) out.alarms.push_back(alarms_.event(transitions[i]));
}

bool PollRecorder::failed(std::int64_t t_ms, const std::string& reason, rec::Batch& out) {
    // Only the first failure of an outage counts: three failed polls in a row give one Lost entry,
    // one gap and one true result.
    if (!up_) return false;
    up_ = false;
    ++gaps_;
    out.links.push_back({t_ms, rec::LinkChange::Lost, reason});
    gate_.gap();
    return true;
}

void PollRecorder::acknowledge(std::optional<std::size_t> alarm, std::int64_t t_ms, rec::Batch& out,
                               std::vector<rec::AlarmTransition>& transitions) {
    const auto first = transitions.size();
    // Without an alarm index, all of them are acknowledged.
    if (alarm) alarms_.acknowledge(*alarm, t_ms, transitions);
    else alarms_.acknowledge_all(t_ms, transitions);
    for (auto i = first; i < transitions.size(); ++i) out.alarms.push_back(alarms_.event(transitions[i]));
}

}  // namespace vantrel
