// vantrel-cli clock: read the PLC's clock, or set it to this computer's time or a given one.
#include "cli_common.hpp"

namespace vantrel::cli {

namespace {

// Prints the PLC's clock, after setting it if asked to. A given time is parsed before connecting,
// so a malformed one returns kUsage without touching the PLC. Setting and reading share one
// connection, and the set comes first, so what is printed is the clock as the PLC then reports it.
struct ClockOptions {
    ConnectionOptions conn;
    std::optional<std::string> set;  // "now" or ISO 8601
    bool json = false;
};

int run(const ClockOptions& o) {
    std::optional<ostra::s7::PlcDateTime> target;
    // For "now" the target stays empty, and the time is taken only once the connection stands;
    // taken here, it would be late by the time spent connecting.
    if (o.set && *o.set != "now") {
        auto t = ostra::s7::PlcDateTime::parse_iso(*o.set);
        if (!t) {
            std::cerr << t.error() << "\n";
            return kUsage;
        }
        target = *t;
    }
    return run_async([&]() -> asio::awaitable<int> {
        auto client = co_await connect_for_one_command(o.conn.config);
        if (!client) co_return kFailed;
        if (o.set) {
            const auto when = target ? *target : ostra::s7::PlcDateTime::host_now();
            auto done = co_await client->set_clock(when);
            if (!done) co_return report(done.error());
        }
        auto plc = co_await client->read_clock();
        if (!plc) co_return report(plc.error());
        const auto here = ostra::s7::PlcDateTime::host_now();
        if (o.json) {
            ostra::s7::Json out = ostra::s7::Json::object();
            out["plc_time"] = plc->iso_text();
            out["computer_time"] = here.iso_text();
            // Positive when the PLC is ahead: 1500 means it runs 1.5 seconds before this computer.
            // The computer's time is taken after the reply, so the time the reply took to arrive
            // is part of the figure.
            out["difference_ms"] = plc->epoch_ms() - here.epoch_ms();
            std::cout << out.dump() << "\n";
        } else {
            std::cout << plc->iso_text() << "\n";
        }
        co_await client->disconnect();
        co_return kOk;
    });
}

}  // namespace

void add_clock_command(CLI::App& app, Action& action) {
    auto o = std::make_shared<ClockOptions>();
    auto* cmd = app.add_subcommand("clock", "Print the PLC's clock as ISO 8601, or set it first");
    o->conn.add_to(*cmd);
    cmd->add_option("--set", o->set, "Set the clock to 'now' (this computer's local time) or YYYY-MM-DDThh:mm:ss[.mmm]")
        ->type_name("now|ISO-8601");
    cmd->add_flag("--json", o->json, "Print JSON: {plc_time, computer_time, difference_ms}");
    cmd->callback([&action, o] { action = [o] { return run(*o); }; });
}

}  // namespace vantrel::cli
