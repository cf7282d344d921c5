#pragma once
// Handing a web address to the desktop's default browser.
#include <expected>
#include <string>

namespace ostra::platform {

// Starts the system's opener for url (no shell) and does not wait for it.
std::expected<void, std::string> open_with_default_handler(const std::string& url);

}  // namespace ostra::platform
