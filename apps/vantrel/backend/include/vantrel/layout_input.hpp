#pragma once
// A project's layout as commands receive it, and the DBs a simulator serves from it.
#include <expected>
#include <string>
#include <vector>

#include "ostra/layout/project.hpp"
#include "ostra/s7/server.hpp"
#include "vantrel/dispatch.hpp"

namespace vantrel {

// {files:[{name, text}], db:{NAME: N}}: a bad file is bad input with its line.
std::expected<ostra::layout::Project, CommandError> project_from_json(const Json& spec);

// Each DB with its start values, to be created by the simulator. A DB without
// a number is refused; an optimized one has no standard layout to serve and is left out.
std::expected<std::vector<ostra::s7::S7ServerDataBlock>, std::string> served_blocks(const ostra::layout::Project& project);

}  // namespace vantrel
