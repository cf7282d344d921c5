#pragma once
// A PLC value as a recording and the alarms take it: integers (Bools as 0 and 1),
// reals, or text for everything text-like.
#include <optional>
#include <vector>

#include "ostra/record/record_types.hpp"
#include "ostra/s7/types.hpp"

namespace vantrel {

ostra::record::SampleValue to_sample(const ostra::s7::S7Value& v);
// A poll's read items as samples: nullopt for a refused item or a non-finite real.
std::vector<std::optional<ostra::record::SampleValue>> to_samples(const std::vector<std::optional<ostra::s7::S7Value>>& values);

}  // namespace vantrel
