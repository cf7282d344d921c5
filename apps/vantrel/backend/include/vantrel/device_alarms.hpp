#pragma once
// The limit alarms the page set for one device: their definitions, the tags
// they need read beside the page's own, and their states. The page's poll
// (read_tags) feeds them; a read that failed feeds nothing, so a lost link
// neither raises nor clears an alarm. Safe from any thread.
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ostra/record/alarm_set.hpp"
#include "ostra/s7/types.hpp"
#include "vantrel/json_read.hpp"
#include "vantrel/tag_values.hpp"

namespace vantrel {

// One alarm as set_alarms takes it.
struct AlarmSpec {
    TagSpec tag;
    std::string kind;      // "high" or "low"
    Json limit;            // a number, or the limit's tag as a TagSpec object
    double hysteresis = 0; // in the tag's unit
    double delay_s = 0;    // how long the value must stay past the limit
};
template <>
struct JsonReader<AlarmSpec> {
    static Read<AlarmSpec> read(const Json& v);
};

// One change of an alarm, with what the page, the log and a recording need of it.
struct AlarmNotice {
    Json entry;                            // the alarm as list_alarms shows it, after the change
    std::string transition;                // "raised", "cleared" or "acknowledged"
    std::string log;                       // "ALARM raised: speed > 1500 (value 1510, limit 1500)"
    ostra::s7::S7Tag tag;                  // the watched tag, for a recording's tag table
    ostra::record::AlarmEvent event;       // its tag index is 0: the recording sets its own
};

// Where the alarms' tags sit in one read: the page's tags, then `extra`.
struct AlarmReadPlan {
    std::vector<ostra::s7::S7Tag> extra;
    std::vector<std::size_t> at;  // per alarm tag, its place in the combined read
};

class DeviceAlarms {
public:
    // Checks every definition; the error names the alarm (1-based) and what is wrong.
    static std::expected<std::shared_ptr<DeviceAlarms>, std::string> make(const std::vector<AlarmSpec>& specs,
                                                                          Json defined);

    // The definitions as they were given: setting the same ones again keeps the states.
    const Json& defined() const { return defined_; }
    AlarmReadPlan plan_read(const std::vector<ostra::s7::S7Tag>& polled) const;
    // A read that came back, in the combined order of the plan; items without a value leave their alarms be.
    std::vector<AlarmNotice> update(std::int64_t t_ms, const AlarmReadPlan& plan,
                                    const std::vector<std::optional<ostra::s7::S7Value>>& values);
    // No values this time: a pending delay starts over, every state stays.
    void no_values(std::int64_t t_ms);
    // One alarm by its place in the definitions, or all of them.
    std::expected<std::vector<AlarmNotice>, std::string> acknowledge(std::optional<std::size_t> alarm, std::int64_t t_ms);
    // The alarms that were ever raised, in the order of their definitions.
    Json list() const;
    // How many alarms are active and not yet acknowledged.
    std::size_t active_unacked() const;

private:
    struct Shown {
        bool seen = false;  // raised at least once
        std::int64_t t_ms = 0;
        double value = 0, limit = 0;
    };
    DeviceAlarms(std::vector<ostra::record::AlarmDef> defs, std::vector<ostra::s7::S7Tag> tags,
                 std::vector<std::string> names, Json defined);
    Json entry(std::size_t alarm) const;
    std::vector<AlarmNotice> notices(const std::vector<ostra::record::AlarmTransition>& ts);

    std::vector<ostra::s7::S7Tag> tags_;  // every tag the alarms read, each once
    std::vector<std::string> names_;      // per tag, as the page names it
    Json defined_;
    mutable std::mutex m_;
    ostra::record::AlarmSet set_;
    std::vector<Shown> shown_;
};

// The same place in the PLC, whatever the tags are called.
bool same_place(const ostra::s7::S7Tag& a, const ostra::s7::S7Tag& b);

}  // namespace vantrel
