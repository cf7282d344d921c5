/*
 * Opens a web address in the default browser, after checking that it is http or https and names a
 * host.
 */
#include "vantrel/url_opener.hpp"

#include <cctype>

#include "ostra/platform/browser.hpp"

namespace vantrel {

namespace {
// Only s is folded to lower case, so the prefix must be given in lower case.
bool starts_with_nocase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
    return true;
}
}  // namespace

bool is_web_address(std::string_view url) {
    std::string_view rest;
    if (starts_with_nocase(url, "https://")) rest = url.substr(8);
    else if (starts_with_nocase(url, "http://")) rest = url.substr(7);
    else return false;
    // Spaces and control characters are refused anywhere in the address.
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7f) return false;
    const auto host_end = rest.find_first_of("/?#");
    const auto authority = rest.substr(0, host_end);
    // Drop user info and port to see whether a host is left.
    auto host = authority.substr(authority.rfind('@') == std::string_view::npos ? 0 : authority.rfind('@') + 1);
    if (!host.empty() && host.front() != '[') host = host.substr(0, host.find(':'));
    return !host.empty();
}

std::expected<void, std::string> open_in_browser(const std::string& url) {
    if (!is_web_address(url)) return std::unexpected("Refused to open '" + url + "': only http and https addresses");
    return ostra::platform::open_with_default_handler(url);
}

}  // namespace vantrel
