/*
 * Holds constant tables that describe JSON records, one row per key with its kind, and offers them
 * as a schema or as a check on a concrete object. One list binds each table to its record name.
 * Lookup and schema read that list directly and the check goes through lookup, so a table left out
 * of it is unknown to all three. The check compares key names at the top level only, so a value of
 * the wrong kind, or a wrong nested record, passes.
 */
#include "vantrel/app_records.hpp"

namespace vantrel {

namespace {

// The rows with the last flag set are legacy spellings of earlier keys, such as deviceId for
// device_id. Legacy does not mean optional: an object that has device_id but lacks deviceId is
// reported as missing it. Only fix and errorFix may be absent.
constexpr AppField kLinkStatus[] = {
    {"device_id", "string"},
    {"state", "string"},
    {"err", "string|null"},
    {"kind", "string|null"},
    {"fix", "string", {}, true},
    {"attempt", "number"},
    {"next_retry_ms", "number|null"},
    {"deviceId", "string", {}, false, true},
    {"error", "string|null", {}, false, true},
    {"errorKind", "string|null", {}, false, true},
    {"errorFix", "string", {}, true, true},
    {"nextRetryMs", "number|null", {}, false, true},
};

// Here err and kind may be left out altogether, while LinkStatus requires both keys and lets them
// be null.
constexpr AppField kTagReading[] = {
    {"name", "string"},
    {"address", "string"},
    {"data_type", "string"},
    {"value", "any"},
    {"quality", "string"},
    {"err", "string", {}, true},
    {"kind", "string", {}, true},
    {"fix", "string", {}, true},
};

constexpr AppField kDeviceValues[] = {
    {"device_id", "string"},
    {"t", "number"},
    {"seq", "number"},
    {"latency_ms", "number"},
    {"interval_ms", "number"},
    {"late_ms", "number"},
    {"err", "string", {}, true},
    {"kind", "string", {}, true},
    {"fix", "string", {}, true},
    {"values", "array", "TagReading"},
};

constexpr AppField kRecorderStatus[] = {
    {"device_id", "string"},
    {"file", "string"},
    {"running", "boolean"},
    {"size", "number"},
    {"duration_s", "number"},
    {"samples", "number"},
    {"gaps", "number"},
    {"tags", "array", "string"},
    {"err", "string|null"},
    {"kind", "string|null"},
    {"deviceId", "string", {}, false, true},
    {"durationS", "number", {}, false, true},
    {"error", "string|null", {}, false, true},
};

constexpr AppField kPublishStatus[] = {
    {"device_id", "string"},
    {"running", "boolean"},
    {"broker", "string"},
    {"topic", "string"},
    {"connected", "boolean"},
    {"queued", "number"},
    {"in_flight", "number"},
    {"sent", "number"},
    {"dropped", "number"},
    {"tags", "array", "string"},
    {"polls", "number"},
    {"err", "string|null"},
    {"kind", "string|null"},
    {"plc_err", "string|null"},
    {"inFlight", "number", {}, false, true},
    {"error", "string|null", {}, false, true},
    {"plcError", "string|null", {}, false, true},
};

constexpr AppField kAlarmEntry[] = {
    {"index", "number"},
    {"time", "number"},
    {"tag", "string"},
    {"kind", "string"},
    {"limit", "number"},
    {"limitTag", "string|null"},
    {"value", "number"},
    {"state", "string"},
    {"active", "boolean"},
    {"acknowledged", "boolean"},
    {"text", "string"},
};

constexpr AppField kAlarmEvent[] = {
    {"deviceId", "string", {}, false, true},
    {"device_id", "string"},
    {"transition", "string"},
    {"message", "string"},
    {"alarm", "object", "AlarmEntry"},
};

constexpr AppField kLogEvent[] = {
    {"device_id", "string"},
    {"kind", "string"},
    {"level", "string"},
    {"message", "string"},
};

// The third column names the record of the nested object or of the array's elements. It is plain
// text that nothing here resolves, so renaming a record means changing it in these rows too.
constexpr AppField kLiveDevice[] = {
    {"device_id", "string"},
    {"name", "string"},
    {"link", "object|null", "LinkStatus"},
    {"values", "array", "TagReading"},
    {"recording", "object|null", "RecorderStatus"},
    {"publishing", "object|null", "PublishStatus"},
    {"alarms", "array", "AlarmEntry"},
};

constexpr AppField kWorkspace[] = {
    {"workspace", "object", "WorkspaceFile"},
    {"file", "string"},
    {"live", "array", "LiveDevice"},
};

// The element kind "object" is not a record name, so the content of a device is left undescribed.
constexpr AppField kWorkspaceFile[] = {
    {"format", "string"},
    {"version", "number"},
    {"devices", "array", "object"},
};

constexpr AppRecord kRecords[] = {
    {"LinkStatus", kLinkStatus},         {"TagReading", kTagReading},     {"DeviceValues", kDeviceValues},
    {"RecorderStatus", kRecorderStatus}, {"PublishStatus", kPublishStatus}, {"AlarmEntry", kAlarmEntry},
    {"AlarmEvent", kAlarmEvent},         {"LogEvent", kLogEvent},         {"LiveDevice", kLiveDevice},
    {"Workspace", kWorkspace},           {"WorkspaceFile", kWorkspaceFile},
};

}  // namespace

std::span<const AppRecord> app_records() { return kRecords; }

// The match is exact, including case. The result points into the static table, so it stays valid
// and must not be freed; an unknown name gives nullptr.
const AppRecord* app_record(std::string_view name) {
    for (const auto& r : kRecords)
        if (r.name == name) return &r;
    return nullptr;
}

Json app_records_schema() {
    Json out = Json::object();
    for (const auto& r : kRecords) {
        Json fields = Json::array();
        for (const auto& f : r.fields) {
            Json e = {{"key", f.key}, {"kind", f.kind}};
            // Items and the two flags are written only when set, so an absent flag means false:
            // the fix row of TagReading becomes key "fix", kind "string", optional true, with no
            // legacy entry.
            if (!f.items.empty()) e["items"] = f.items;
            if (f.optional) e["optional"] = true;
            if (f.legacy) e["legacy"] = true;
            fields.push_back(std::move(e));
        }
        out[std::string(r.name)] = std::move(fields);
    }
    return out;
}

// An empty result means the keys match. Otherwise all deviations are collected, unknown keys
// first: a LogEvent with msg in place of message gives " unknown key msg; missing message;".
std::string app_record_mismatch(std::string_view record, const Json& j) {
    const auto* r = app_record(record);
    if (!r) return "no record " + std::string(record);
    if (!j.is_object()) return std::string(record) + " is not an object: " + j.dump();
    std::string out;
    for (auto it = j.begin(); it != j.end(); ++it) {
        bool known = false;
        for (const auto& f : r->fields) known = known || f.key == it.key();
        if (!known) out += " unknown key " + it.key() + ";";
    }
    // A key that is present with a null value counts as present, whatever its kind says.
    for (const auto& f : r->fields)
        if (!f.optional && !j.contains(f.key)) out += " missing " + std::string(f.key) + ";";
    return out;
}

}  // namespace vantrel
