#include "ostra/platform/process.hpp"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include <vector>

namespace ostra::platform {

std::filesystem::path executable_path() {
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return {};
        if (n < buf.size()) return std::filesystem::path(std::wstring(buf.data(), n));
        buf.resize(buf.size() * 2);
    }
}

// Windows has no SIGPIPE: a write to a closed socket fails with an error.
void ignore_broken_pipes() {}

void set_up_standard_streams() {
    // The console otherwise decodes output in the OEM code page.
    ::SetConsoleOutputCP(CP_UTF8);
    // The C runtime otherwise turns each \n into \r\n.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

}  // namespace ostra::platform
