#include "vantrel/block_file.hpp"

#include <filesystem>

#include "ostra/platform/file_replace.hpp"
#include "ostra/platform/os_error.hpp"
#include "ostra/platform/utf8_path.hpp"

namespace vantrel {

namespace fs = std::filesystem;

std::string os_error_text(int code) { return ostra::platform::os_error_text(code); }

std::expected<void, CommandError> write_block_file(const std::string& path, std::span<const std::uint8_t> bytes) {
    const auto target = ostra::platform::path_from_utf8(path);
    if (path.empty() || !target.is_absolute()) return std::unexpected(bad_input("Not an absolute path: " + path));
    if (!target.has_filename()) return std::unexpected(bad_input("Not a file name: " + path));
    // Only a regular file is replaced: never a FIFO, a device, a link or a folder.
    std::error_code ec;
    const auto st = fs::symlink_status(target, ec);
    if (!ec) {
        if (st.type() != fs::file_type::regular) return std::unexpected(bad_input("Not a regular file: " + path));
    } else if (st.type() != fs::file_type::not_found) {
        return std::unexpected(file_error("", os_error_text(ec.value())));
    }
    // A reader never sees half a block, and a failure leaves the old file as it was.
    if (auto replaced = ostra::platform::replace_file(target, bytes); !replaced)
        return std::unexpected(file_error("", replaced.error()));
    return {};
}

}  // namespace vantrel
