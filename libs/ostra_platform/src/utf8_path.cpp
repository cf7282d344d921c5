#include "ostra/platform/utf8_path.hpp"

namespace ostra::platform {

// char8_t views make std::filesystem decode UTF-8 on every system, whatever the code page.
std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string path_to_utf8(const std::filesystem::path& path) {
    const auto u8 = path.u8string();
    return std::string(u8.begin(), u8.end());
}

}  // namespace ostra::platform
