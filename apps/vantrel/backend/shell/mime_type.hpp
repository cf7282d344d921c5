#pragma once
#include <string_view>

namespace vantrel::shell {

// The content type of one of the page's files, chosen by file name extension. Bare types, as
// the webview takes the whole text for the type; the page declares its own encoding (UTF-8).
std::string_view mime_type_for(std::string_view path);

}  // namespace vantrel::shell
