#pragma once
// What a recording holds: tags, samples, link events and alarm events. Times are
// milliseconds since the epoch (UTC); a sample's value is a number or text.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace ostra::record {

// INTEGER, REAL or TEXT in the file; Bools are integers 0 and 1.
using SampleValue = std::variant<std::int64_t, double, std::string>;
// The value as a number, for integers and reals.
std::optional<double> number_of(const SampleValue& v);

struct TagInfo {
    std::string name;     // as the user named it: an address or a layout name
    std::string address;  // e.g. DB1.DBD0
    std::string type;     // e.g. Real
    std::string unit;     // may be empty
};

struct Sample {
    std::int64_t t_ms = 0;
    std::size_t tag = 0;  // index into the recording's tags
    SampleValue value;
};

enum class LinkChange : unsigned char {
    Lost,  // no values from here until the next "back"
    Back,  // values again
};
std::string_view link_change_name(LinkChange c);

struct LinkEvent {
    std::int64_t t_ms = 0;
    LinkChange state = LinkChange::Lost;
    std::string reason;
};

struct AlarmEvent {
    std::int64_t t_ms = 0;
    std::size_t tag = 0;
    std::string kind;   // "high" or "low"
    std::string state;  // "raised", "cleared", "acknowledged"
    double limit = 0;
    double value = 0;
};

struct RecordingMeta {
    int version = 1;
    std::string device;
    std::int64_t started_ms = 0;
};

// A failed file operation; disk_full tells a full disk (or quota) from the rest.
struct RecordError {
    std::string text;
    bool disk_full = false;
};

}  // namespace ostra::record
