/*
 * Writes the bytes to a hidden temporary file, syncs it, then renames it over the target. The
 * first error is kept, skips the later steps and leads to the temporary file's removal.
 */
#include "ostra/platform/file_replace.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ostra/platform/os_error.hpp"

namespace ostra::platform {

namespace {

std::expected<void, std::string> write_all(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error_text(errno));
        }
        // write may take fewer bytes than asked, so the loop goes on from there.
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return std::unexpected(os_error_text(errno));
    return {};
}

}  // namespace

std::expected<void, std::string> replace_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    // Same directory, so that rename stays within one file system. mkostemp overwrites the six X
    // in place.
    std::string temp = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return std::unexpected(os_error_text(errno));
    auto written = write_all(fd, bytes);
    // mkostemp creates the file readable by its owner only.
    if (written && ::fchmod(fd, 0644) != 0) written = std::unexpected(os_error_text(errno));
    if (::close(fd) != 0 && written) written = std::unexpected(os_error_text(errno));
    if (written && ::rename(temp.c_str(), path.c_str()) != 0) written = std::unexpected(os_error_text(errno));
    if (!written) ::unlink(temp.c_str());
    return written;
}

}  // namespace ostra::platform
