#include "ostra/platform/app_dirs.hpp"

#include <cstdlib>

namespace ostra::platform {

std::filesystem::path app_data_dir() {
    // XDG: a relative value is to be ignored.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') return std::filesystem::path(xdg) / "vantrel";
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::filesystem::path(home) / ".local" / "share" / "vantrel";
    return {};
}

}  // namespace ostra::platform
