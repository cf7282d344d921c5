#pragma once
// The records that arrive inside command arguments, each readable from an
// object or from an array of its fields in order.
#include <optional>
#include <string>
#include <vector>

#include "ostra/s7/client.hpp"
#include "vantrel/device_link.hpp"
#include "vantrel/json_read.hpp"
#include "vantrel/tag_values.hpp"

namespace vantrel {

// One point of the simulated PLC as the UI sends it.
struct SimPointDef {
    std::string address;
    std::optional<std::string> data_type;
    Json value = 0;  // a number, or the JSON form of a text-like type
};

// A tag list read for polling: each record read as a TagSpec and turned into a
// tag at once, without keeping the specs. A record that cannot be read fails the
// list; the first address that does not parse is kept and reported only after the
// device lookup, so a caller with a wrong device id hears of that first.
struct TagList {
    std::vector<ostra::s7::S7Tag> tags;
    std::optional<std::string> address_error;
};

template <>
struct JsonReader<ostra::s7::S7Config> {
    static Read<ostra::s7::S7Config> read(const Json& v);
};
// The S7Config keys plus `reconnect`.
template <>
struct JsonReader<DeviceConfig> {
    static Read<DeviceConfig> read(const Json& v);
};
template <>
struct JsonReader<TagSpec> {
    static Read<TagSpec> read(const Json& v);
};
template <>
struct JsonReader<TagList> {
    static Read<TagList> read(const Json& v);
};
template <>
struct JsonReader<SimPointDef> {
    static Read<SimPointDef> read(const Json& v);
};

}  // namespace vantrel
