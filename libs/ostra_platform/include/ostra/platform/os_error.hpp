#pragma once
// The system's text for an errno value.
#include <string>

namespace ostra::platform {

// "text (os error N)".
std::string os_error_text(int code);

}  // namespace ostra::platform
