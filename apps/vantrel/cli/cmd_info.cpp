#include "cli_common.hpp"

namespace vantrel::cli {

namespace {
int run(const ConnectionOptions& o) {
    return run_async([&]() -> asio::awaitable<int> {
        auto client = co_await connect_or_report(o.config);
        if (!client) co_return kFailed;
        auto cpu = co_await client->read_cpu_info();
        if (!cpu) co_return report(cpu.error());
        auto mode = co_await client->read_plc_mode();
        if (!mode) co_return report(mode.error());
        auto diag = co_await client->read_diag_buffer();
        if (!diag) co_return report(diag.error());
        auto protection = co_await client->read_protection();
        if (!protection) co_return report(protection.error());
        auto caps = co_await client->read_comm_capabilities();
        if (!caps) co_return report(caps.error());
        ostra::s7::Json out = ostra::s7::Json::object();
        out["cpu_info"] = ostra::s7::to_json(*cpu);
        out["mode"] = ostra::s7::to_json(*mode);
        out["diag_buffer"] = ostra::s7::to_json(*diag);
        out["protection"] = ostra::s7::to_json(*protection);
        out["capabilities"] = ostra::s7::to_json(*caps);
        std::cout << out.dump() << "\n";
        co_await client->disconnect();
        co_return kOk;
    });
}
}  // namespace

void add_info_command(CLI::App& app, Action& action) {
    auto o = std::make_shared<ConnectionOptions>();
    auto* cmd = app.add_subcommand("info", "Print the CPU's identification, operating mode, diagnostic buffer, protection and communication capabilities as JSON");
    o->add_to(*cmd);
    // The output is JSON either way; the flag is accepted so scripts can say so as for read.
    auto json = std::make_shared<bool>(true);
    cmd->add_flag("--json", *json, "Print JSON (the only form of this command's output)");
    cmd->callback([&action, o, json] { action = [o] { return run(*o); }; });
}

}  // namespace vantrel::cli
