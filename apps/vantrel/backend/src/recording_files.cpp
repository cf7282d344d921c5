#include "vantrel/recording_files.hpp"

#include "vantrel/data_files.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "ostra/platform/app_dirs.hpp"
#include "ostra/platform/local_time.hpp"
#include "ostra/platform/utf8_path.hpp"

namespace vantrel {

namespace fs = std::filesystem;

namespace {
std::mutex& dir_lock() {
    static std::mutex m;
    return m;
}
fs::path& chosen_dir() {
    static fs::path dir;
    return dir;
}
}  // namespace

void set_recordings_dir(fs::path dir) {
    std::lock_guard lk(dir_lock());
    chosen_dir() = std::move(dir);
}

fs::path recordings_dir() {
    {
        std::lock_guard lk(dir_lock());
        if (!chosen_dir().empty()) return chosen_dir();
    }
    // The system's folder for the user's application data: on Windows there is no HOME,
    // and a folder under the temporary one would be cleared by the system's clean-up.
    const auto data = ostra::platform::app_data_dir();
    if (data.empty()) return fs::temp_directory_path() / "vantrel" / "recordings";
    return data / "recordings";
}

std::expected<fs::path, std::string> recording_path(const std::string& file) {
    return data_file_path(recordings_dir(), file, ".sqlite", "recording");
}

std::string recording_name(const std::string& device, std::chrono::system_clock::time_point at) {
    return stamped_stem(device, at) + ".sqlite";
}

std::string unused_recording_name(const std::string& device, std::chrono::system_clock::time_point at) {
    return unused_file_name(recordings_dir(), stamped_stem(device, at), ".sqlite");
}

std::uint64_t recording_size(const fs::path& p) {
    std::error_code ec;
    std::uint64_t size = 0;
    auto wal = p;
    wal += "-wal";
    for (const auto& f : {p, wal}) {
        const auto s = fs::file_size(f, ec);
        if (!ec) size += s;
    }
    return size;
}

std::vector<RecordingFileInfo> list_recordings() {
    std::vector<RecordingFileInfo> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(recordings_dir(), ec)) {
        // As UTF-8: on Windows string() fails on a name outside the code page, and such a name is no recording.
        const auto name = ostra::platform::path_to_utf8(e.path().filename());
        if (!e.is_regular_file() || !recording_path(name)) continue;
        const auto modified = fs::last_write_time(e.path(), ec);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::file_clock::to_sys(modified).time_since_epoch()).count();
        out.push_back({name, recording_size(e.path()), ms});
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.modified_ms > b.modified_ms; });
    return out;
}

}  // namespace vantrel
