/*
 * Turns a proposed download name into a plain file name and picks a free path for a name, asking
 * the caller's exists instead of the disk.
 */
#include "download_target.hpp"

namespace vantrel::shell {

std::string safe_file_name(std::string_view proposed) {
    // Both separators count, so "C:\tmp\a.csv" and "/tmp/a.csv" both become "a.csv".
    if (const auto slash = proposed.find_last_of("/\\"); slash != std::string_view::npos) {
        proposed.remove_prefix(slash + 1);
    }
    std::string name;
    for (const char c : proposed) {
        // Without the cast, UTF-8 bytes would be negative where char is signed and would be
        // dropped as control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) continue;
        name += c;
    }
    // A leading dot would hide the file, and "." or ".." are no files at all.
    const auto first = name.find_first_not_of(". ");
    name = first == std::string::npos ? std::string() : name.substr(first);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    return name.empty() ? "download" : name;
}

std::filesystem::path unused_path(const std::filesystem::path& dir, const std::string& name,
                                  const std::function<bool(const std::filesystem::path&)>& exists) {
    auto candidate = dir / name;
    const auto dot = name.rfind('.');
    // The last dot splits the name: "a.tar.gz" is numbered "a.tar (2).gz". With no dot, or only a
    // leading one, the number goes at the end.
    const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    const std::string ext = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
    for (int n = 2; exists(candidate) && n < 10000; ++n) {
        candidate = dir / (stem + " (" + std::to_string(n) + ")" + ext);
    }
    return candidate;
}

}  // namespace vantrel::shell
