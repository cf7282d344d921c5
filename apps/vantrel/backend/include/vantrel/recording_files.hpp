#pragma once
// Where the page's recordings live and how they are named. The page names a
// recording only by its file name within the folder; a name is checked before
// it becomes a path, so no request reaches a file outside it.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace vantrel {

// "recordings" in the application's data folder: %APPDATA%\Vantrel\recordings on Windows,
// $XDG_DATA_HOME/vantrel/recordings or ~/.local/share/vantrel/recordings elsewhere.
// set_recordings_dir (serve --data-dir) names another for the whole process.
std::filesystem::path recordings_dir();
void set_recordings_dir(std::filesystem::path dir);
// The file's path in the folder, or why the name is refused: letters, digits, '.', '-'
// and '_' only, not starting with '.', ending in ".sqlite", at most 128 characters.
std::expected<std::filesystem::path, std::string> recording_path(const std::string& file);
// "<device>-20261215-031502.sqlite", the device's unsafe characters replaced by '_'.
std::string recording_name(const std::string& device, std::chrono::system_clock::time_point at);
// The same, with "-2", "-3" … before ".sqlite" while the folder holds that name already:
// a recording stopped and started again within one second gets a file of its own.
std::string unused_recording_name(const std::string& device, std::chrono::system_clock::time_point at);

struct RecordingFileInfo {
    std::string file;
    std::uint64_t size = 0;        // bytes, with the write-ahead log beside it
    std::int64_t modified_ms = 0;
};
// The recordings in the folder, newest first.
std::vector<RecordingFileInfo> list_recordings();
// The file's size on disk with its write-ahead log.
std::uint64_t recording_size(const std::filesystem::path& p);

}  // namespace vantrel
