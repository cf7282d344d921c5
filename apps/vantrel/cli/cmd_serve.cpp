#include "cli_common.hpp"

namespace vantrel::cli {

// The browser mode arrives with the command layer.
void add_serve_command(CLI::App&, Action&) {}

}  // namespace vantrel::cli
