// JSON forms of the block directory's records.
#include <nlohmann/json.hpp>

#include "ostra/s7/types.hpp"

namespace ostra::s7 {

Json to_json(const BlockCount& c) {
    Json j = Json::object();
    j["block_type"] = c.block_type;
    j["count"] = c.count;
    return j;
}
// An empty list gives an empty JSON array, not null, because j starts as an array. The order of
// the counts is kept.
Json to_json(const std::vector<BlockCount>& counts) {
    Json j = Json::array();
    for (const auto& c : counts) j.push_back(to_json(c));
    return j;
}
// Each value goes in unconverted under its member's own name. The keys are plain strings, so
// renaming a member does not rename its key, and readers of the JSON depend on the key.
Json to_json(const BlockInfo& i) {
    Json j = Json::object();
    j["block_type"] = i.block_type;
    j["block_number"] = i.block_number;
    j["language"] = i.language;
    j["flags"] = i.flags;
    j["load_size"] = i.load_size;
    j["code_size"] = i.code_size;
    j["local_data"] = i.local_data;
    j["sbb_length"] = i.sbb_length;
    j["checksum"] = i.checksum;
    j["version"] = i.version;
    j["code_date"] = i.code_date;
    j["interface_date"] = i.interface_date;
    j["author"] = i.author;
    j["family"] = i.family;
    j["name"] = i.name;
    return j;
}

}  // namespace ostra::s7
