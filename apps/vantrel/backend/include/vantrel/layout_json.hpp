#pragma once
// The JSON forms of a project's layout: one row per elementary member for the
// command line, and blocks with their members for the page.
#include <nlohmann/json.hpp>

#include "ostra/layout/project.hpp"

namespace vantrel {

using LayoutJson = nlohmann::ordered_json;

// {"name","address","type","comment","start"} for every DB member, then every table tag;
// "advice" where a row has no address and there is something to do about it.
LayoutJson layout_rows_json(const ostra::layout::Project& project);
// {blocks:[{name, number|null, optimized, length, members:[{name,address,type,comment,start,unit}]}], tags:[...]}
LayoutJson layout_project_json(const ostra::layout::Project& project);

}  // namespace vantrel
