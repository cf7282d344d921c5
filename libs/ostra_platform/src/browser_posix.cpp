#include "ostra/platform/browser.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "ostra/platform/os_error.hpp"

extern char** environ;

namespace ostra::platform {

std::expected<void, std::string> open_with_default_handler(const std::string& url) {
    // The freedesktop opener; found through PATH.
    static constexpr const char* kOpener = "xdg-open";
    pid_t pid = 0;
    char* argv[] = {const_cast<char*>(kOpener), const_cast<char*>(url.c_str()), nullptr};
    if (const int err = ::posix_spawnp(&pid, kOpener, nullptr, nullptr, argv, environ); err != 0)
        return std::unexpected(os_error_text(err));
    // Nobody waits for the opener's outcome, but its exit must still be collected.
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
    return {};
}

}  // namespace ostra::platform
