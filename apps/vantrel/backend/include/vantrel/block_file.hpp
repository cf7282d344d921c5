#pragma once
// Writing an uploaded block to disk: exactly its bytes, nothing added.
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "vantrel/dispatch.hpp"

namespace vantrel {

// Creates the file or replaces a regular file, atomically (a temporary file
// beside it, renamed over it). Refuses a relative path and anything that is not
// a regular file (FIFOs, devices, links, folders). The error is the system's
// text and " (os error <code>)" (kind disk_full or file_access), or names the
// refusal (bad_input). No folder is created.
std::expected<void, CommandError> write_block_file(const std::string& path, std::span<const std::uint8_t> bytes);

// The system's description of an errno value, as users see it.
std::string os_error_text(int code);

}  // namespace vantrel
