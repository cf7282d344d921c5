#pragma once
// Replacing a file's contents so that a reader sees the old file or the new, never half of one.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace ostra::platform {

// Writes bytes to a temporary file beside path, flushes it to disk and moves it over
// path. On failure the old file is as it was and the temporary file is gone.
std::expected<void, std::string> replace_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace ostra::platform
