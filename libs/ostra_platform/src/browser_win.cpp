#include "ostra/platform/browser.hpp"

#include <windows.h>
#include <shellapi.h>

#include "ostra/platform/utf8_path.hpp"

namespace ostra::platform {

std::expected<void, std::string> open_with_default_handler(const std::string& url) {
    const auto wide = path_from_utf8(url).wstring();
    // The shell hands an http(s) address to the user's default browser.
    const auto rc = reinterpret_cast<INT_PTR>(
        ::ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (rc <= 32) return std::unexpected("the shell could not open it (code " + std::to_string(rc) + ")");
    return {};
}

}  // namespace ostra::platform
