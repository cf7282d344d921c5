#pragma once
// The browser mode: the UI's files and the command layer over HTTP on one port.
#include <cstdint>
#include <string>

namespace vantrel::cli {

struct ServeOptions {
    std::string bind = "127.0.0.1";
    std::uint16_t port = 1420;  // 0 lets the system choose
    bool open = false;          // open the page in the default browser
    bool allow_remote = false;  // permit a non-loopback bind address
    std::string ui_dir;         // built UI; empty means: look for apps/vantrel/ui/dist
    std::string workspace;      // a workspace file to open at start, and to save the page's edits to
    std::string data_dir;       // the data folder (recordings); empty: the platform's
};

// Serves until SIGINT or SIGTERM; returns the process exit code.
int run_browser_mode(const ServeOptions& options);

}  // namespace vantrel::cli
