/*
 * Checks and makes the file names of a data folder. A given name is tested before it is joined to
 * the folder, a device's name and a time become a stem, and a free name is found by counting
 * upward. The test and the stem share one set of allowed characters.
 */
#include "vantrel/data_files.hpp"

#include <algorithm>
#include <cstdio>

#include "ostra/platform/local_time.hpp"

namespace vantrel {

namespace fs = std::filesystem;

bool data_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
}

std::expected<fs::path, std::string> data_file_path(const fs::path& dir, const std::string& file, std::string_view ending,
                                                    std::string_view what) {
    // No slash, backslash or colon is in the allowed set and a leading dot is refused, so neither
    // ".." nor a longer path gets through.
    const bool ok = !file.empty() && file.size() <= 128 && file.front() != '.' && file.ends_with(ending) &&
                    std::all_of(file.begin(), file.end(), data_name_char);
    if (!ok)
        return std::unexpected("Invalid " + std::string(what) + " name '" + file.substr(0, 128) + "': a file name of the " +
                               std::string(what) + "s folder ending in " + std::string(ending));
    return dir / file;
}

std::string stamped_stem(const std::string& device, std::chrono::system_clock::time_point at) {
    std::string stem;
    for (char c : device.substr(0, 64)) stem += data_name_char(c) && c != '.' ? c : '_';
    if (stem.empty()) stem = "device";
    // Local time through the platform's offset: localtime_r is not on every system.
    using namespace std::chrono;
    const auto local = floor<seconds>(at) + ostra::platform::utc_offset_at(system_clock::to_time_t(at));
    const auto day = floor<days>(local);
    const year_month_day ymd{day};
    const hh_mm_ss hms{local - day};
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "-%04d%02u%02u-%02d%02d%02d", int(ymd.year()), unsigned(ymd.month()),
                  unsigned(ymd.day()), int(hms.hours().count()), int(hms.minutes().count()), int(hms.seconds().count()));
    return stem + stamp;
}

// Tries the bare stem, then stem-2, stem-3 and so on. Nothing is created here, so the name is not
// reserved.
std::string unused_file_name(const fs::path& dir, const std::string& stem, std::string_view ending) {
    std::error_code ec;
    for (int n = 1;; ++n) {
        auto name = (n == 1 ? stem : stem + "-" + std::to_string(n)) + std::string(ending);
        if (!fs::exists(dir / name, ec) || n >= 1000) return name;
    }
}

}  // namespace vantrel
