/*
 * Fills the whole span from getrandom, looping because one call may return fewer bytes than asked.
 */
#include "ostra/platform/random.hpp"

#include <cerrno>
#include <cstring>
#include <sys/random.h>

namespace ostra::platform {

std::expected<void, std::string> fill_random(std::span<std::uint8_t> out) {
    std::size_t got = 0;
    while (got < out.size()) {
        const auto n = ::getrandom(out.data() + got, out.size() - got, 0);
        if (n < 0) {
            // A signal arrived before any bytes were delivered; ask again.
            if (errno == EINTR) continue;
            return std::unexpected(std::string("No random source: ") + std::strerror(errno));
        }
        got += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace ostra::platform
