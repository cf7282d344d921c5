#include "ostra/platform/process.hpp"

#include <csignal>

namespace ostra::platform {

std::filesystem::path executable_path() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : p;
}

void ignore_broken_pipes() { ::signal(SIGPIPE, SIG_IGN); }

// Already so: the terminal's locale decides how it shows them.
void set_up_standard_streams() {}

}  // namespace ostra::platform
