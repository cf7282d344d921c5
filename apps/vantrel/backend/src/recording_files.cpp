#include "vantrel/recording_files.hpp"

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

namespace {
bool safe_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
}
}  // namespace

std::expected<fs::path, std::string> recording_path(const std::string& file) {
    const bool ok = !file.empty() && file.size() <= 128 && file.front() != '.' && file.ends_with(".sqlite") &&
                    std::all_of(file.begin(), file.end(), safe_char);
    if (!ok)
        return std::unexpected("Invalid recording name '" + file.substr(0, 128) +
                               "': a file name of the recordings folder ending in .sqlite");
    return recordings_dir() / file;
}

std::string recording_name(const std::string& device, std::chrono::system_clock::time_point at) {
    std::string name;
    for (char c : device.substr(0, 64)) name += safe_char(c) && c != '.' ? c : '_';
    if (name.empty()) name = "device";
    // Local time through the platform's offset: localtime_r is not on every system.
    using namespace std::chrono;
    const auto local = floor<seconds>(at) + ostra::platform::utc_offset_at(system_clock::to_time_t(at));
    const auto day = floor<days>(local);
    const year_month_day ymd{day};
    const hh_mm_ss hms{local - day};
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "-%04d%02u%02u-%02d%02d%02d", int(ymd.year()), unsigned(ymd.month()),
                  unsigned(ymd.day()), int(hms.hours().count()), int(hms.minutes().count()),
                  int(hms.seconds().count()));
    return name + stamp + ".sqlite";
}

std::string unused_recording_name(const std::string& device, std::chrono::system_clock::time_point at) {
    const auto first = recording_name(device, at);
    const auto stem = first.substr(0, first.size() - std::string_view(".sqlite").size());
    std::error_code ec;
    for (int n = 1;; ++n) {
        auto name = n == 1 ? first : stem + "-" + std::to_string(n) + ".sqlite";
        if (!fs::exists(recordings_dir() / name, ec) || n >= 1000) return name;
    }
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
