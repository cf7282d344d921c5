#pragma once
// The names of the files the backend keeps in its data folder (recordings, snapshots). The
// page names such a file only by its name within the folder, so a name is checked before it
// becomes a path and no request reaches a file outside it.
#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vantrel {

// Letters, digits, '.', '-' and '_': the characters a kept file's name may hold.
bool data_name_char(char c);
// The file's path in `dir`, or why the name is refused: data_name_char only, not starting with
// '.', ending in `ending`, at most 128 characters. `what` names the file ("recording").
std::expected<std::filesystem::path, std::string> data_file_path(const std::filesystem::path& dir, const std::string& file,
                                                                 std::string_view ending, std::string_view what);
// "<device>-20261215-031502" in local time, the device's other characters replaced by '_'.
std::string stamped_stem(const std::string& device, std::chrono::system_clock::time_point at);
// stem + ending, or with "-2", "-3" … before the ending while `dir` holds that name already.
std::string unused_file_name(const std::filesystem::path& dir, const std::string& stem, std::string_view ending);

}  // namespace vantrel
