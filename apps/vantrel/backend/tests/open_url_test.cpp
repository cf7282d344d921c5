// open_url: only web addresses, handed to the opener as its one argument.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "harness.hpp"
#include "vantrel/url_opener.hpp"

namespace backend_test {
namespace {

namespace fs = std::filesystem;

TEST(OpenUrl, RefusesWhatIsNotAWebAddress) {
    for (const char* url : {"file:///etc/passwd", "/etc/passwd", "javascript:alert(1)", "ftp://host/x", "http://",
                            "https:///path", "example.com", "", "http://a b", "http://host/\n-x", "mailto:a@b"}) {
        SCOPED_TRACE(url);
        EXPECT_FALSE(vantrel::is_web_address(url));
    }
    for (const char* url : {"http://localhost:1420/?token=x", "HTTPS://example.com", "https://user@host:8443/a#b",
                            "http://[::1]:80/"}) {
        SCOPED_TRACE(url);
        EXPECT_TRUE(vantrel::is_web_address(url));
    }
}

TEST(OpenUrl, HandsTheAddressToTheOpenerWithoutAShell) {
    const fs::path dir = fs::temp_directory_path() / ("vantrel_opener_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path record = dir / "args";
    {
        // Records its arguments one per line; a shell would have expanded $HOME, run `id` and piped.
        std::ofstream script(dir / "xdg-open");
        script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << record.string() << "'\n";
    }
    // The script needs the execute bit. Its stream was closed by the block above, since Linux
    // refuses to run a file that is still open for writing.
    fs::permissions(dir / "xdg-open", fs::perms::owner_all);
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (dir.string() + ":" + old_path).c_str(), 1);

    vantrel::Backend backend(nullptr);
    const std::string url = "https://example.com/a?b=$HOME&c=`id`;d|x";
    bool delivered = false;
    backend.dispatch("open_url", Json{{"url", url}}.dump(), [&](Outcome o) {
        EXPECT_EQ(ok(o), Json(nullptr));
        delivered = true;
    });
    EXPECT_TRUE(delivered);  // synchronous: done before dispatch returns

    std::string line;
    // Waits at most 200 * 10 ms = 2 s; until the script has written, the file is missing or empty
    // and line stays empty.
    for (int i = 0; i < 200 && line.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(record);
        std::getline(in, line);
    }
    EXPECT_EQ(line, url);

    auto refused = call(backend, "open_url", {{"url", "file:///etc/passwd"}});
    EXPECT_FALSE(refused.has_value());
    ::setenv("PATH", old_path.c_str(), 1);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace backend_test
