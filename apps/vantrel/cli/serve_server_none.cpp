// Browser mode where its HTTP server is not built (the Windows build, until the
// server library builds there too): the command exists and says so.
#include <iostream>

#include "cli_common.hpp"
#include "serve_server.hpp"

namespace vantrel::cli {

int run_browser_mode(const ServeOptions&) {
    std::cerr << "Browser mode is not part of this build yet: its HTTP server library has no Windows build.\n";
    return kFailed;
}

}  // namespace vantrel::cli
