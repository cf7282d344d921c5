#pragma once
// The vantrel:// scheme: the page's files, from memory, and nothing else.
#include <webkit2/webkit2.h>

#include <string_view>

namespace vantrel::shell {

inline constexpr std::string_view kAppScheme = "vantrel";
inline constexpr std::string_view kAppOrigin = "vantrel://app";
inline constexpr std::string_view kAppStartUri = "vantrel://app/index.html";

// Registers the scheme on context and marks it secure, so the page gets a secure context.
void register_app_scheme(WebKitWebContext* context);

// True for addresses of the embedded page (same scheme and host).
bool is_app_uri(std::string_view uri);

}  // namespace vantrel::shell
