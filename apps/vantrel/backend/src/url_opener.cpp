#include "vantrel/url_opener.hpp"

#include <cctype>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

#include "vantrel/block_file.hpp"

extern char** environ;

namespace vantrel {

namespace {
// The freedesktop opener; found through PATH.
constexpr const char* kOpener = "xdg-open";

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
    pid_t pid = 0;
    char* argv[] = {const_cast<char*>(kOpener), const_cast<char*>(url.c_str()), nullptr};
    if (const int err = ::posix_spawnp(&pid, kOpener, nullptr, nullptr, argv, environ); err != 0)
        return std::unexpected(os_error_text(err));
    // Nobody waits for the opener's outcome, but its exit must still be collected.
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
    return {};
}

}  // namespace vantrel
