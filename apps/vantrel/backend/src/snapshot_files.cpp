/*
 * Finds, names, reads and lists the snapshot files in one folder. That folder is the one set by
 * set_snapshots_dir, else a default below the application's data folder or the temporary one. The
 * chosen folder is shared by all threads behind a mutex, and the other functions ask snapshots_dir
 * anew on each call, so a change takes effect at once.
 */
#include "vantrel/snapshot_files.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>

#include "ostra/platform/app_dirs.hpp"
#include "ostra/platform/local_time.hpp"
#include "ostra/platform/utf8_path.hpp"
#include "vantrel/data_files.hpp"
#include "vantrel/snapshot.hpp"

namespace vantrel {

namespace fs = std::filesystem;

namespace {
std::mutex& snapshots_dir_lock() {
    static std::mutex m;
    return m;
}
// Hands out the shared path itself: callers must hold snapshots_dir_lock while they use it.
fs::path& chosen_snapshots_dir() {
    static fs::path dir;
    return dir;
}
}  // namespace

void set_snapshots_dir(fs::path dir) {
    std::lock_guard lk(snapshots_dir_lock());
    chosen_snapshots_dir() = std::move(dir);
}

fs::path snapshots_dir() {
    {
        std::lock_guard lk(snapshots_dir_lock());
        // The copy for the caller is made while the lock is still held.
        if (!chosen_snapshots_dir().empty()) return chosen_snapshots_dir();
    }
    const auto data = ostra::platform::app_data_dir();
    if (data.empty()) return fs::temp_directory_path() / "vantrel" / "snapshots";
    return data / "snapshots";
}

std::expected<fs::path, std::string> snapshot_path(const std::string& file) {
    return data_file_path(snapshots_dir(), file, ".json", "snapshot");
}

std::string unused_snapshot_name(const std::string& device, std::chrono::system_clock::time_point at) {
    return unused_file_name(snapshots_dir(), stamped_stem(device, at), ".json");
}

std::expected<std::string, std::string> read_snapshot_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(std::string("cannot be read"));
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    // Checked before loading, so an oversized file does not fill the memory. If the size cannot be
    // told, reading goes on and parse_snapshot applies the same limit.
    if (!ec && size > snapshot::kMaxFileBytes)
        return std::unexpected("not read: " + std::to_string((size + (1u << 20) - 1) >> 20) + " MiB, more than a snapshot file's " +
                               std::to_string(snapshot::kMaxFileBytes >> 20) + " MiB");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<SnapshotFileInfo> list_snapshot_files() {
    std::vector<SnapshotFileInfo> out;
    std::error_code ec;
    // With an error code, a folder that does not exist yet gives an empty list instead of an
    // exception.
    for (const auto& e : fs::directory_iterator(snapshots_dir(), ec)) {
        const auto name = ostra::platform::path_to_utf8(e.path().filename());
        // Only names that snapshot_path accepts are listed, so each can be asked for by name.
        if (!e.is_regular_file() || !snapshot_path(name)) continue;
        std::error_code fe;
        const auto modified = fs::last_write_time(e.path(), fe);
        const auto size = fs::file_size(e.path(), fe);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::file_clock::to_sys(modified).time_since_epoch()).count();
        out.push_back({name, fe ? 0 : size, ms});
    }
    // Newest first; equal times fall back to the name, descending, for a stable order.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        return a.modified_ms != b.modified_ms ? a.modified_ms > b.modified_ms : a.file > b.file;
    });
    return out;
}

}  // namespace vantrel
