#pragma once
// The application's records that cross to the page (link state, the values
// event, recording and publishing status, an alarm entry, the workspace's live
// state) as field tables: each key, its JSON kind and whether it may be left
// out. The page's types are checked against app_records_schema(); a test holds
// every to_json to its table. Keys marked legacy are the earlier spellings,
// kept beside the new ones until the page reads only those.
#include <span>
#include <string_view>

#include "vantrel/dispatch.hpp"

namespace vantrel {

struct AppField {
    constexpr AppField(std::string_view k, std::string_view kd, std::string_view it = {}, bool opt = false, bool old = false)
        : key(k), kind(kd), items(it), optional(opt), legacy(old) {}
    std::string_view key;
    std::string_view kind;   // "string", "number", "boolean", "array", "object", "any"; "|null" when it may be null
    std::string_view items;  // the record an array or object holds, if any
    bool optional = false;   // may be absent
    bool legacy = false;     // an earlier key, kept for pages that still read it
};

struct AppRecord {
    std::string_view name;
    std::span<const AppField> fields;
};

std::span<const AppRecord> app_records();
const AppRecord* app_record(std::string_view name);
// {record name: [{"key", "kind"[, "items"][, "optional"][, "legacy"]}, ...]}
Json app_records_schema();
// The keys of j not in the record's table, and the table's required keys missing from j;
// empty when j has the record's form.
std::string app_record_mismatch(std::string_view record, const Json& j);

}  // namespace vantrel
