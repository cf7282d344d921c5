#include "ostra/platform/name_lookup.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <string>

namespace ostra::platform {

namespace {

// The system's text for a lookup failure. Not gai_strerror: there it fills one static buffer
// that lookups on other threads overwrite, and leaves the message's trailing ". " on it.
std::string lookup_error_text(int code) {
    wchar_t buf[512] = {};
    const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                     static_cast<DWORD>(code), 0, buf, 512, nullptr);
    std::wstring text(buf, n);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' || text.back() == L'.'))
        text.pop_back();
    if (text.empty()) return "name lookup failed (os error " + std::to_string(code) + ")";
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

}  // namespace

std::expected<std::vector<SocketAddressBytes>, std::string> lookup_host(const std::string& host) {
    // Winsock counts its users; one more start keeps it up however the caller set it up.
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
    if (rc != 0) return std::unexpected(lookup_error_text(rc));
    std::vector<SocketAddressBytes> out;
    for (auto* a = list; a; a = a->ai_next) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(a->ai_addr);
        out.emplace_back(p, p + a->ai_addrlen);
    }
    ::freeaddrinfo(list);
    return out;
}

}  // namespace ostra::platform
