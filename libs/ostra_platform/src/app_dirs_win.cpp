/*
 * Asks the shell for the roaming application data folder and appends Vantrel; if the lookup fails,
 * the returned path stays empty.
 */
#include "ostra/platform/app_dirs.hpp"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

namespace ostra::platform {

std::filesystem::path app_data_dir() {
    PWSTR roaming = nullptr;
    std::filesystem::path out;
    if (::SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &roaming) == S_OK)
        out = std::filesystem::path(roaming) / L"Vantrel";
    ::CoTaskMemFree(roaming);
    return out;
}

}  // namespace ostra::platform
