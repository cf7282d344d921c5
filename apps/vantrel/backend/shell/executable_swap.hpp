#pragma once
// Installs a new executable over the running one without a window in which the
// path holds a partial file: write beside it, then rename over it.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace vantrel::shell {

std::expected<void, std::string> replace_executable(const std::filesystem::path& target,
                                                    std::span<const std::uint8_t> content);

}  // namespace vantrel::shell
