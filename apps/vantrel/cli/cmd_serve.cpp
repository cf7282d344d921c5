/*
 * Registers the serve subcommand: its options are parsed into a shared ServeOptions, and the job
 * stored in action hands them to run_browser_mode, which does the serving.
 */
#include "cli_common.hpp"
#include "serve_server.hpp"

namespace vantrel::cli {

void add_serve_command(CLI::App& app, Action& action) {
    auto opts = std::make_shared<ServeOptions>();
    auto* cmd = app.add_subcommand("serve", "Serve the user interface and the commands to a browser");
    cmd->add_option("--port", opts->port, "TCP port, 0 to let the system choose")->capture_default_str();
    cmd->add_option("--bind", opts->bind, "Address to listen on")->capture_default_str();
    cmd->add_flag("--open", opts->open, "Open the page in the default browser");
    cmd->add_flag("--allow-remote", opts->allow_remote, "Permit an address other than loopback");
    cmd->add_option("--workspace", opts->workspace,
                    "Open this workspace at start: devices with \"connect\" connect, record and publish as it says, "
                    "with no browser needed; the page's edits are saved back to it")
        ->check(kExistingFile);
    cmd->add_option("--data-dir", opts->data_dir,
                    "Data folder: recordings go to DIR/recordings (default: the platform's, e.g. "
                    "$XDG_DATA_HOME/vantrel)");
    cmd->add_option("--ui-dir", opts->ui_dir, "Folder of the built user interface (default: apps/vantrel/ui/dist)");
    // Both lambdas hold opts by value, so the object that the parser writes into stays alive until
    // the job has run. action itself is captured by reference and must still exist when the
    // command line is parsed.
    cmd->callback([&action, opts] { action = [opts] { return run_browser_mode(*opts); }; });
}

}  // namespace vantrel::cli
