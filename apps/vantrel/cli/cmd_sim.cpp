#include "cli_common.hpp"

namespace vantrel::cli {

// The simulator subcommand arrives with the simulated PLC.
void add_sim_command(CLI::App&, Action&) {}

}  // namespace vantrel::cli
