// vantrel-cli cpu: stop, restart, compress or copy RAM to ROM; each only with --yes.
#include "cli_common.hpp"

namespace vantrel::cli {

namespace {

// Sends one control command to the CPU, and only after two checks made without a connection: the
// name must be known and --yes must be given. Either check failing returns kUsage with nothing
// sent. Past them the command goes out once over a fresh connection, and "Done" is printed only if
// the client reports success.
struct CpuOptions {
    ConnectionOptions conn;
    std::string command;
    bool yes = false;
};

int run(const CpuOptions& o) {
    // Checked before --yes, so a mistyped command is reported as unknown rather than as
    // unconfirmed.
    const auto command = ostra::s7::cpu_command_from_name(o.command);
    if (!command) {
        std::cerr << "Unknown CPU command: '" << o.command
                  << "' (stop, warm-restart, cold-restart, compress, copy-ram-to-rom)\n";
        return kUsage;
    }
    // Built once for both the refusal and the success message, so both name the same host and
    // port.
    const auto target = o.conn.config.host + ":" + std::to_string(o.conn.config.port);
    if (!o.yes) {
        std::cerr << "Refusing to " << o.command << " the PLC at " << target
                  << " without --yes: this changes what the PLC does.\n";
        return kUsage;
    }
    return run_async([&]() -> asio::awaitable<int> {
        auto client = co_await connect_for_one_command(o.conn.config);
        if (!client) co_return kFailed;
        auto done = co_await client->cpu_control(*command);
        if (!done) co_return report(done.error());
        std::cout << "Done: " << o.command << " on " << target << "\n";
        co_await client->disconnect();
        co_return kOk;
    });
}

}  // namespace

void add_cpu_command(CLI::App& app, Action& action) {
    auto o = std::make_shared<CpuOptions>();
    auto* cmd = app.add_subcommand("cpu", "Stop or restart the CPU, compress its memory or copy RAM to ROM");
    o->conn.add_to(*cmd);
    cmd->add_option("command", o->command, "stop, warm-restart, cold-restart, compress or copy-ram-to-rom")
        ->required();
    cmd->add_flag("--yes", o->yes, "Confirm the command; without it nothing is sent");
    cmd->callback([&action, o] { action = [o] { return run(*o); }; });
}

}  // namespace vantrel::cli
