#pragma once
// Where a file the page hands over as a download is written.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace vantrel::shell {

// The page's proposed name reduced to one plain file name: no directories, no
// leading dots, no control characters; "download" when nothing is left.
std::string safe_file_name(std::string_view proposed);

// dir/name, or dir/"stem (2).ext" and so on for the first name that does not exist.
std::filesystem::path unused_path(const std::filesystem::path& dir, const std::string& name,
                                  const std::function<bool(const std::filesystem::path&)>& exists);

}  // namespace vantrel::shell
