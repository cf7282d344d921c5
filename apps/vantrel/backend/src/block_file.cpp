#include "vantrel/block_file.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantrel {

std::string os_error_text(int code) {
    char buf[256];
    // The GNU strerror_r may return a static text instead of filling buf.
    const char* text = strerror_r(code, buf, sizeof buf);
    return std::string(text) + " (os error " + std::to_string(code) + ")";
}

namespace {

std::expected<void, std::string> write_all(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error_text(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return std::unexpected(os_error_text(errno));
    return {};
}

}  // namespace

std::expected<void, std::string> write_block_file(const std::string& path, std::span<const std::uint8_t> bytes) {
    if (path.empty() || path.front() != '/') return std::unexpected("Not an absolute path: " + path);
    if (path.back() == '/') return std::unexpected("Not a file name: " + path);
    // Only a regular file is replaced: never a FIFO, a device, a link or a folder.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) return std::unexpected("Not a regular file: " + path);
    } else if (errno != ENOENT) {
        return std::unexpected(os_error_text(errno));
    }
    // Written beside the target and renamed over it: a reader never sees half a block,
    // and a failure leaves the old file as it was.
    const auto slash = path.rfind('/');
    std::string temp = path.substr(0, slash + 1) + "." + path.substr(slash + 1) + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return std::unexpected(os_error_text(errno));
    auto written = write_all(fd, bytes);
    if (written && ::fchmod(fd, 0644) != 0) written = std::unexpected(os_error_text(errno));
    if (::close(fd) != 0 && written) written = std::unexpected(os_error_text(errno));
    if (written && ::rename(temp.c_str(), path.c_str()) != 0) written = std::unexpected(os_error_text(errno));
    if (!written) ::unlink(temp.c_str());
    return written;
}

}  // namespace vantrel
