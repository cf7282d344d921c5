// vantrel-cli: the S7 tool for scripts, CI and the browser.
#include <iostream>

#include "cli_common.hpp"
#include "ostra/platform/process.hpp"
#include "ostra/s7/records.hpp"
#include "vantrel/app_records.hpp"

int main(int argc, char** argv) {
    using namespace vantrel::cli;
    ostra::platform::set_up_standard_streams();
    CLI::App app{"Vantrel command-line tool for Siemens S7 PLCs"};
    app.require_subcommand(1);
    // Options are --name on every system: CLI11 on Windows would otherwise take an
    // argument such as the path /tmp/db1.mc7 for an option "/tmp".
    app.allow_windows_style_options(false);
    Action action;
    add_browse_command(app, action);
    add_read_command(app, action);
    add_watch_command(app, action);
    add_write_command(app, action);
    add_info_command(app, action);
    add_blocks_command(app, action);
    add_clock_command(app, action);
    add_cpu_command(app, action);
    add_doctor_command(app, action);
    add_sim_command(app, action);
    add_serve_command(app, action);
    add_layout_command(app, action);
    add_record_command(app, action);
    add_export_command(app, action);
    add_snapshot_commands(app, action);
#ifdef VANTREL_HAS_MQTT
    add_publish_command(app, action);
#endif
    // Hidden: the forms of every record the page reads, for its type check.
    auto* schema = app.add_subcommand("records-schema", "")->group("");
    schema->callback([&action] {
        action = [] {
            std::cout << vantrel::Json{{"s7", ostra::s7::records_schema()}, {"app", vantrel::app_records_schema()}}.dump(2)
                      << std::endl;
            return kOk;
        };
    });
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? kOk : kUsage;
    }
    return action ? action() : kUsage;
}
