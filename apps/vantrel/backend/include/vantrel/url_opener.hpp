#pragma once
// Opening a web address with the desktop's default handler.
#include <expected>
#include <string>
#include <string_view>

namespace vantrel {

// True for an absolute http or https address with a host and no blanks or control characters.
bool is_web_address(std::string_view url);

// Starts the system's URL opener with url as its only argument (no shell) and
// does not wait for it. The error is the system's text when it cannot be started.
std::expected<void, std::string> open_in_browser(const std::string& url);

}  // namespace vantrel
