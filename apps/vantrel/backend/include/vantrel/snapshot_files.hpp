#pragma once
// Where the page's snapshots live and how they are named. The page names a
// snapshot only by its file name within the folder; a name is checked before it
// becomes a path, so no request reaches a file outside it.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace vantrel {

// "snapshots" in the application's data folder, beside "recordings".
std::filesystem::path snapshots_dir();
// serve --data-dir names another for the whole process.
void set_snapshots_dir(std::filesystem::path dir);
// The file's path in the folder, or why the name is refused: letters, digits, '.', '-'
// and '_' only, not starting with '.', ending in ".json", at most 128 characters.
std::expected<std::filesystem::path, std::string> snapshot_path(const std::string& file);
// "<device>-20270104-101500.json", the device's unsafe characters replaced by '_', with
// "-2", "-3" … before ".json" while the folder holds that name already.
std::string unused_snapshot_name(const std::string& device, std::chrono::system_clock::time_point at);

// A snapshot file's text, or why it cannot be had; a file over snapshot::kMaxFileBytes is
// refused by its size, unread.
std::expected<std::string, std::string> read_snapshot_text(const std::filesystem::path& path);

struct SnapshotFileInfo {
    std::string file;
    std::uint64_t size = 0;
    std::int64_t modified_ms = 0;
};
// The snapshots in the folder, newest first.
std::vector<SnapshotFileInfo> list_snapshot_files();

}  // namespace vantrel
