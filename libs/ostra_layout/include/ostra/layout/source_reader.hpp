#pragma once
// Reads DB, user-type and FB sources as engineering tools generate them, in the
// SCL-style form (TYPE "Name", DATA_BLOCK "Name") and the statement-list form
// (DATA_BLOCK DB 5, TYPE UDT 7). Pure, no I/O.
#include <expected>
#include <string_view>
#include <vector>

#include "ostra/layout/declarations.hpp"
#include "ostra/layout/parse_error.hpp"

namespace ostra::layout {

// Every block of one source, in the order written. FUNCTION and ORGANIZATION_BLOCK
// sources are passed over; an FB's code after BEGIN is not read.
std::expected<std::vector<BlockDecl>, ParseError> read_source(std::string_view text);

}  // namespace ostra::layout
