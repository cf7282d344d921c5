#pragma once
// The command table: every command the dispatcher knows, with its handler.
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "vantrel/app_state.hpp"
#include "vantrel/args.hpp"
#include "vantrel/dispatch.hpp"

namespace vantrel {

// What a handler may use besides its arguments.
struct CommandContext {
    AppState& state;
    EventSink* sink;  // may be null

    // Sends an event; a failing listener never fails the command.
    void emit(std::string_view event, const Json& payload) const;
};

using AsyncHandler = asio::awaitable<Outcome> (*)(const CommandContext&, const Args&);
using SyncHandler = Outcome (*)(const Args&);

// Where a command exists.
enum class Where : unsigned char {
    Everywhere,
    BrowserOnly,  // only where no native save dialog exists
    WindowOnly,   // writes to a path of the local disk: only a path the user chose in the save dialog
};

struct CommandEntry {
    std::string_view name;
    AsyncHandler run;       // null for synchronous commands
    SyncHandler run_sync;   // runs on the caller's thread before dispatch returns
    Where where;
};

std::span<const CommandEntry> command_table();

struct AlarmNotice;
// Sends each alarm change to the page ("alarm") and into the device's running recording, through its session.
void announce_alarms(const CommandContext& ctx, const std::string& device_id, const std::vector<AlarmNotice>& notices);

// Handlers, one file per group.
asio::awaitable<Outcome> cmd_connect(const CommandContext&, const Args&);
asio::awaitable<Outcome> cmd_disconnect(const CommandContext&, const Args&);
asio::awaitable<Outcome> cmd_retry_now(const CommandContext&, const Args&);
asio::awaitable<Outcome> cmd_list_devices(const CommandContext&, const Args&);
asio::awaitable<Outcome> cmd_device_states(const CommandContext&, const Args&);
asio::awaitable<Outcome> cmd_doctor(const CommandContext&, const Args&);
// The CPU's data blocks and members by name over its secured connection, for the page's "Browse PLC…".
asio::awaitable<Outcome> cmd_browse_plc(const CommandContext& ctx, const Args& args);
asio::awaitable<Outcome> cmd_set_password(const CommandContext&, const Args&);
asio::awaitable<Outcome> cmd_read_tags(const CommandContext&, const Args&);
asio::awaitable<Outcome> cmd_write_tag(const CommandContext&, const Args&);
asio::awaitable<Outcome> cmd_check_tags(const CommandContext&, const Args&);
asio::awaitable<Outcome> cmd_check_value(const CommandContext&, const Args&);
asio::awaitable<Outcome> cmd_catalog(const CommandContext&, const Args&);
asio::awaitable<Outcome> cmd_string_header(const CommandContext&, const Args&);
asio::awaitable<Outcome> cmd_get_cpu_info(const CommandContext&, const Args&);
asio::awaitable<Outcome> cmd_get_plc_mode(const CommandContext&, const Args&);
asio::awaitable<Outcome> cmd_get_diag_buffer(const CommandContext&, const Args&);
asio::awaitable<Outcome> cmd_get_protection(const CommandContext&, const Args&);
asio::awaitable<Outcome> cmd_get_capabilities(const CommandContext&, const Args&);
asio::awaitable<Outcome> cmd_list_blocks(const CommandContext&, const Args&);
asio::awaitable<Outcome> cmd_upload_block_to_file(const CommandContext&, const Args&);
asio::awaitable<Outcome> cmd_upload_block(const CommandContext&, const Args&);
asio::awaitable<Outcome> cmd_delete_plc_block(const CommandContext&, const Args&);
asio::awaitable<Outcome> cmd_get_block_counts(const CommandContext&, const Args&);
asio::awaitable<Outcome> cmd_get_block_info(const CommandContext&, const Args&);
asio::awaitable<Outcome> cmd_read_plc_clock(const CommandContext&, const Args&);
asio::awaitable<Outcome> cmd_set_plc_clock(const CommandContext&, const Args&);
asio::awaitable<Outcome> cmd_cpu_control(const CommandContext&, const Args&);
asio::awaitable<Outcome> cmd_sim_start(const CommandContext&, const Args&);
asio::awaitable<Outcome> cmd_sim_stop(const CommandContext&, const Args&);
asio::awaitable<Outcome> cmd_sim_status(const CommandContext&, const Args&);
asio::awaitable<Outcome> cmd_sim_set_value(const CommandContext&, const Args&);
asio::awaitable<Outcome> cmd_sim_set_bool(const CommandContext&, const Args&);
asio::awaitable<Outcome> cmd_sim_info(const CommandContext&, const Args&);
asio::awaitable<Outcome> cmd_sim_release(const CommandContext&, const Args&);
asio::awaitable<Outcome> cmd_publish_start(const CommandContext&, const Args&);
asio::awaitable<Outcome> cmd_publish_stop(const CommandContext&, const Args&);
asio::awaitable<Outcome> cmd_publish_status(const CommandContext&, const Args&);
asio::awaitable<Outcome> cmd_set_alarms(const CommandContext&, const Args&);
asio::awaitable<Outcome> cmd_list_alarms(const CommandContext&, const Args&);
asio::awaitable<Outcome> cmd_acknowledge_alarm(const CommandContext&, const Args&);
asio::awaitable<Outcome> cmd_acknowledge_all_alarms(const CommandContext&, const Args&);
Outcome cmd_open_url(const Args&);
Outcome cmd_layout_parse(const Args&);
asio::awaitable<Outcome> cmd_layout_check(const CommandContext&, const Args&);
asio::awaitable<Outcome> cmd_record_start(const CommandContext&, const Args&);
asio::awaitable<Outcome> cmd_record_stop(const CommandContext&, const Args&);
asio::awaitable<Outcome> cmd_record_status(const CommandContext&, const Args&);
Outcome cmd_record_list(const Args&);
Outcome cmd_record_read(const Args&);
asio::awaitable<Outcome> cmd_record_export(const CommandContext&, const Args&);
asio::awaitable<Outcome> cmd_subscribe_tags(const CommandContext&, const Args&);
asio::awaitable<Outcome> cmd_unsubscribe_tags(const CommandContext&, const Args&);
asio::awaitable<Outcome> cmd_workspace_get(const CommandContext&, const Args&);
asio::awaitable<Outcome> cmd_workspace_put(const CommandContext&, const Args&);

// Snapshots (cmd_snapshot.cpp).
asio::awaitable<Outcome> cmd_snapshot_take(const CommandContext&, const Args&);
asio::awaitable<Outcome> cmd_snapshot_compare(const CommandContext&, const Args&);
asio::awaitable<Outcome> cmd_snapshot_restore(const CommandContext&, const Args&);
Outcome cmd_snapshot_list(const Args&);
Outcome cmd_snapshot_read(const Args&);
Outcome cmd_snapshot_delete(const Args&);

}  // namespace vantrel
