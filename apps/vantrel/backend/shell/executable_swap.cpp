/*
 * Puts new content at a path by filling a temporary file, giving it its mode, syncing it and
 * renaming it over the target. The steps must stay in this order, since the file can be started as
 * soon as the rename is done. A failure up to and including the rename leaves the target as it
 * was.
 */
#include "executable_swap.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vantrel::shell {
namespace {

// Reads errno, so nothing that may change it can come between the failed call and this one.
std::string os_error(const std::string& step) { return "Install failed: " + step + ": " + std::strerror(errno); }

}  // namespace

std::expected<void, std::string> replace_executable(const std::filesystem::path& target,
                                                    std::span<const std::uint8_t> content) {
    const auto dir = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
    // In the target's own directory because rename cannot cross file systems; mkstemp fills in the
    // X's in place.
    std::string temp = (dir / ("." + target.filename().string() + ".update-XXXXXX")).string();
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return std::unexpected(os_error("create " + temp));
    auto fail = [&](const std::string& step) {
        // The message is built first, as close and unlink may overwrite errno.
        auto msg = os_error(step);
        ::close(fd);
        ::unlink(temp.c_str());
        return std::unexpected(std::move(msg));
    };
    std::size_t done = 0;
    while (done < content.size()) {
        const auto n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail("write");
        done += static_cast<std::size_t>(n);
    }
    struct stat old {};
    // mkstemp creates the file without execute permission, so the old file's mode is carried over,
    // or 0755 when there is none.
    const mode_t mode = ::stat(target.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0755;
    if (::fchmod(fd, mode) != 0) return fail("chmod");
    if (::fsync(fd) != 0) return fail("sync");
    // Not through fail, which would close the descriptor a second time.
    if (::close(fd) != 0) {
        auto msg = os_error("close");
        ::unlink(temp.c_str());
        return std::unexpected(std::move(msg));
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        auto msg = os_error("rename");
        ::unlink(temp.c_str());
        return std::unexpected(std::move(msg));
    }
    // Make the rename itself durable; failure here leaves a correct file, so it is not reported.
    if (const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY); dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

}  // namespace vantrel::shell
