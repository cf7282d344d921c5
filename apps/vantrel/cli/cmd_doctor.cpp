// doctor: checks each step of connecting and reading and says which setting to change.
#include "cli_common.hpp"
#include "ostra/s7/doctor.hpp"
#include "vantrel/doctor_json.hpp"

namespace vantrel::cli {

namespace {

struct DoctorOptions {
    ConnectionOptions conn;
    bool json = false;
};

// Does not use connect_or_report: a failed connection is a finding that belongs in the printed
// steps, not a reason to stop early.
int run(const DoctorOptions& o) {
    return run_async([&]() -> asio::awaitable<int> {
        auto checking = ostra::s7::run_doctor(o.conn.config);
        // From here on report is the result and hides the function of that name.
        const auto report = co_await std::move(checking);
        if (o.json) {
            std::cout << doctor_json(report).dump() << "\n";
        } else {
            for (const auto& s : report.steps)
                std::cout << (s.ok ? "ok   " : "FAIL ") << s.step << " (" << s.ms << " ms): " << s.detail << "\n";
            // Present only when the check has settings to suggest. Rack and slot are one-byte
            // numbers, so they are cast to int to print as digits, not as characters.
            if (const auto& w = report.connect_with)
                std::cout << "Connect with: --rack " << int(w->rack) << " --slot " << int(w->slot) << " --local-tsap "
                          << ostra::s7::tsap_text(w->local_tsap) << " --remote-tsap "
                          << ostra::s7::tsap_text(w->remote_tsap) << " --connection-type "
                          << ostra::s7::connection_type_name(w->connection_type) << "\n";
            std::cout << report.verdict << "\n";
            if (!report.fix.empty()) std::cout << "Fix: " << report.fix << "\n";
        }
        // The exit code follows can_read alone, so a run in which some step failed still gives kOk
        // if reading worked.
        co_return report.can_read ? kOk : kFailed;
    });
}

}  // namespace

void add_doctor_command(CLI::App& app, Action& action) {
    auto o = std::make_shared<DoctorOptions>();
    auto* cmd = app.add_subcommand(
        "doctor", "Check each step of connecting and reading, and say which setting to change; only reads");
    o->conn.add_to(*cmd);
    // Bound to the same field as --timeout-ms; when both are given, this one is defined later and
    // wins.
    cmd->add_option("--timeout", o->conn.config.timeout_ms, "The same as --timeout-ms")
        ->check(CLI::Range(std::uint64_t(kMinTimeoutMs), std::uint64_t(kMaxTimeoutMs)));
    cmd->add_flag("--json", o->json, "Print the report as JSON: steps, connect_with, verdict, fix");
    cmd->callback([&action, o] { action = [o] { return run(*o); }; });
}

}  // namespace vantrel::cli
