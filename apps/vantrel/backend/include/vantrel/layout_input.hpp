#pragma once
// A project's layout as commands receive it, and the DBs a simulator serves from it.
#include <expected>
#include <string>
#include <vector>

#include "ostra/layout/project.hpp"
#include "ostra/s7/server.hpp"
#include "vantrel/dispatch.hpp"
#include "vantrel/sim_templates.hpp"

namespace vantrel {

// {files:[{name, text}], db:{NAME: N}}: a bad file is bad input with its line.
std::expected<ostra::layout::Project, CommandError> project_from_json(const Json& spec);

// Each DB with its start values, to be created by the simulator. A DB without
// a number is refused; an optimized one is marked so, and served by name only.
std::expected<std::vector<ostra::s7::S7ServerDataBlock>, std::string> served_blocks(const ostra::layout::Project& project);

// The DBs of a layout given as {files, db}, as the simulator serves them.
std::expected<std::vector<ostra::s7::S7ServerDataBlock>, CommandError> layout_blocks(const Json& spec);
// The DBs of the source a template names.
std::expected<std::vector<ostra::s7::S7ServerDataBlock>, CommandError> template_blocks(const sim::TemplateSource& source);

}  // namespace vantrel
