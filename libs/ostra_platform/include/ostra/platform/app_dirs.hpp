#pragma once
// Where the application keeps its files for the user: workspaces and recordings.
#include <filesystem>

namespace ostra::platform {

// %APPDATA%\Vantrel on Windows; $XDG_DATA_HOME/vantrel (else ~/.local/share/vantrel) elsewhere.
// Empty when the system names no such place.
std::filesystem::path app_data_dir();

}  // namespace ostra::platform
