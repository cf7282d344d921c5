#pragma once
// Paths to and from UTF-8 text, the one encoding the rest of the tree uses.
#include <filesystem>
#include <string>
#include <string_view>

namespace ostra::platform {

std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace ostra::platform
