#include "cli_common.hpp"

namespace vantrel::cli {

namespace {
// One part of the output: its record, or why the CPU gave none.
template <class T>
void put(ostra::s7::Json& out, ostra::s7::Json& missing, const char* key, const ostra::protocol::Result<T>& r) {
    if (r) {
        out[key] = ostra::s7::to_json(*r);
        return;
    }
    out[key] = nullptr;
    ostra::s7::Json why = {{"error", r.error().display()}, {"kind", ostra::protocol::cause_name(r.error().cause())}};
    if (const auto fix = ostra::s7::error_fix(r.error()); !fix.empty()) why["fix"] = std::string(fix);
    missing[key] = std::move(why);
    std::cerr << key << ": " << r.error().display() << "\n";
}

// Prints every part the CPU answered; a part it refused (a list it does not
// keep, say) is null, with its reason under "missing" and on stderr. Fails
// only when no part could be read.
int run(const ConnectionOptions& o) {
    return run_async([&]() -> asio::awaitable<int> {
        auto client = co_await connect_for_one_command(o.config);
        if (!client) co_return kFailed;
        auto cpu = co_await client->read_cpu_info();
        auto mode = co_await client->read_plc_mode();
        auto diag = co_await client->read_diag_buffer();
        auto protection = co_await client->read_protection();
        auto caps = co_await client->read_comm_capabilities();
        ostra::s7::Json out = ostra::s7::Json::object();
        ostra::s7::Json missing = ostra::s7::Json::object();
        put(out, missing, "cpu_info", cpu);
        put(out, missing, "mode", mode);
        put(out, missing, "diag_buffer", diag);
        put(out, missing, "protection", protection);
        put(out, missing, "capabilities", caps);
        if (!missing.empty()) out["missing"] = missing;
        std::cout << out.dump() << "\n";
        co_await client->disconnect();
        co_return missing.size() == 5 ? kFailed : kOk;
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
