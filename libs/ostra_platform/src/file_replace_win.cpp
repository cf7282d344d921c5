/*
 * Writes a temporary file beside the target, flushes and closes it, then moves it over the target.
 * The first failure is kept in written, which skips the remaining steps except closing the handle
 * and deleting the temporary file.
 */
#include "ostra/platform/file_replace.hpp"

#include <windows.h>

#include <random>

namespace ostra::platform {

namespace {

std::string last_error_text() {
    // Read first, before another system call can replace the code.
    const DWORD code = ::GetLastError();
    char buf[512] = {};
    const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buf,
                                     sizeof buf, nullptr);
    std::string text(buf, n);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) text.pop_back();
    return text + " (os error " + std::to_string(code) + ")";
}

}  // namespace

std::expected<void, std::string> replace_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    std::random_device rd;
    const auto temp = path.parent_path() / (L"." + path.filename().wstring() + L"." + std::to_wstring(rd()));
    // CREATE_NEW fails if the name is already taken, so a file that happens to have it is never
    // overwritten.
    HANDLE h = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::unexpected(last_error_text());
    std::expected<void, std::string> written;
    std::size_t done = 0;
    while (written && done < bytes.size()) {
        DWORD n = 0;
        // WriteFile takes a 32-bit length, so large data goes in pieces of at most 1 GiB: 2.5 GiB
        // takes writes of 1, 1 and 0.5.
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        if (!::WriteFile(h, bytes.data() + done, chunk, &n, nullptr)) written = std::unexpected(last_error_text());
        done += n;
    }
    if (written && !::FlushFileBuffers(h)) written = std::unexpected(last_error_text());
    // The handle was opened without sharing, so it must be closed before the move.
    if (!::CloseHandle(h) && written) written = std::unexpected(last_error_text());
    // Replaces the target in one step; WRITE_THROUGH returns only once the move is on disk.
    if (written && !::MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        written = std::unexpected(last_error_text());
    if (!written) ::DeleteFileW(temp.c_str());
    return written;
}

}  // namespace ostra::platform
