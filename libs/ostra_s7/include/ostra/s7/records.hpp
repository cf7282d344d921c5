#pragma once
// Result records read back from their JSON form (to_json in types.hpp writes it), and the
// forms themselves as data, so other readers of them can be checked.
#include <expected>
#include <string>

#include "ostra/s7/types.hpp"

namespace ostra::s7 {

// Defined for CpuInfo, PlcMode, DiagEntry, DiagBuffer, SzlList, ProtectionInfo, CommCapabilities,
// BlockListEntry, BlockCount and BlockInfo. The error names the field and what it must hold,
// e.g. "'priority' must be a whole number from 0 to 255".
template <class Record>
std::expected<Record, std::string> from_json(const Json& j);

// {record name: [{"key", "kind"[, "items"]}, ...]} with keys in the order to_json writes them;
// kind is the JSON type ("string", "number", "array", ...), items the record an array holds.
Json records_schema();

}  // namespace ostra::s7
