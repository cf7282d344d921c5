#include "vantrel/snapshot_files.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "ostra/platform/app_dirs.hpp"
#include "ostra/platform/local_time.hpp"
#include "ostra/platform/utf8_path.hpp"
#include "vantrel/snapshot.hpp"

namespace vantrel {

namespace fs = std::filesystem;

namespace {
bool snapshot_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
}
}  // namespace

fs::path snapshots_dir() {
    const auto data = ostra::platform::app_data_dir();
    if (data.empty()) return fs::temp_directory_path() / "vantrel" / "snapshots";
    return data / "snapshots";
}

std::expected<fs::path, std::string> snapshot_path(const std::string& file) {
    const bool ok = !file.empty() && file.size() <= 128 && file.front() != '.' && file.ends_with(".json") &&
                    std::all_of(file.begin(), file.end(), snapshot_name_char);
    if (!ok)
        return std::unexpected("Invalid snapshot name '" + file.substr(0, 128) +
                               "': a file name of the snapshots folder ending in .json");
    return snapshots_dir() / file;
}

std::string unused_snapshot_name(const std::string& device, std::chrono::system_clock::time_point at) {
    std::string stem;
    for (char c : device.substr(0, 64)) stem += snapshot_name_char(c) && c != '.' ? c : '_';
    if (stem.empty()) stem = "device";
    using namespace std::chrono;
    const auto local = floor<seconds>(at) + ostra::platform::utc_offset_at(system_clock::to_time_t(at));
    const auto day = floor<days>(local);
    const year_month_day ymd{day};
    const hh_mm_ss hms{local - day};
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "-%04d%02u%02u-%02d%02d%02d", int(ymd.year()), unsigned(ymd.month()),
                  unsigned(ymd.day()), int(hms.hours().count()), int(hms.minutes().count()), int(hms.seconds().count()));
    stem += stamp;
    std::error_code ec;
    for (int n = 1;; ++n) {
        auto name = n == 1 ? stem + ".json" : stem + "-" + std::to_string(n) + ".json";
        if (!fs::exists(snapshots_dir() / name, ec) || n >= 1000) return name;
    }
}

std::expected<std::string, std::string> read_snapshot_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(std::string("cannot be read"));
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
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
    for (const auto& e : fs::directory_iterator(snapshots_dir(), ec)) {
        const auto name = ostra::platform::path_to_utf8(e.path().filename());
        if (!e.is_regular_file() || !snapshot_path(name)) continue;
        std::error_code fe;
        const auto modified = fs::last_write_time(e.path(), fe);
        const auto size = fs::file_size(e.path(), fe);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::file_clock::to_sys(modified).time_since_epoch()).count();
        out.push_back({name, fe ? 0 : size, ms});
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        return a.modified_ms != b.modified_ms ? a.modified_ms > b.modified_ms : a.file > b.file;
    });
    return out;
}

}  // namespace vantrel
