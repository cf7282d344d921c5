/*
 * Formats the C runtime's text for an errno value; if that fails, only the number remains.
 */
#include "ostra/platform/os_error.hpp"

#include <cstring>

namespace ostra::platform {

std::string os_error_text(int code) {
    char buf[256];
    if (strerror_s(buf, sizeof buf, code) != 0) buf[0] = '\0';
    return std::string(buf) + " (os error " + std::to_string(code) + ")";
}

}  // namespace ostra::platform
