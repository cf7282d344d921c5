/*
 * Ties the name of a command to the function that runs it, and gives running commands a guarded
 * way to send events. A table row has one slot for a coroutine handler and one for a plain
 * handler; each row fills exactly one and leaves the other null, so a caller has to test which is
 * set. Coroutine handlers receive the CommandContext and the arguments, while plain ones receive
 * the arguments alone and so are handed neither device state nor events. The table is constant
 * data and needs no set-up call.
 */
#include "vantrel/commands.hpp"

namespace vantrel {

// Events are best effort: without a sink the event is dropped, and an exception from the sink ends
// here. Let through, it would unwind into the sender, such as snapshot_take in the middle of its
// read.
void CommandContext::emit(std::string_view event, const Json& payload) const {
    if (!sink) return;
    try {
        sink->emit(event, payload);
    } catch (...) {
        // A listener's failure is its own; the command's result stands.
    }
}

// The span points at a static array, so it stays valid after the return and can be kept without a
// copy.
std::span<const CommandEntry> command_table() {
    using enum Where;
    // The columns are name, coroutine handler, plain handler and where the command is offered. The
    // two handler types differ, so a function put in the wrong slot does not compile. Only
    // upload_block_to_file (WindowOnly) and upload_block (BrowserOnly) are not Everywhere.
    static constexpr CommandEntry kTable[] = {
        {"connect", cmd_connect, nullptr, Everywhere},
        {"disconnect", cmd_disconnect, nullptr, Everywhere},
        {"retry_now", cmd_retry_now, nullptr, Everywhere},
        {"list_devices", cmd_list_devices, nullptr, Everywhere},
        {"device_states", cmd_device_states, nullptr, Everywhere},
        {"doctor", cmd_doctor, nullptr, Everywhere},
        {"browse_plc", cmd_browse_plc, nullptr, Everywhere},
        {"set_password", cmd_set_password, nullptr, Everywhere},
        {"read_tags", cmd_read_tags, nullptr, Everywhere},
        {"write_tag", cmd_write_tag, nullptr, Everywhere},
        {"check_tags", cmd_check_tags, nullptr, Everywhere},
        {"check_value", cmd_check_value, nullptr, Everywhere},
        {"catalog", cmd_catalog, nullptr, Everywhere},
        {"string_header", cmd_string_header, nullptr, Everywhere},
        {"get_cpu_info", cmd_get_cpu_info, nullptr, Everywhere},
        {"get_plc_mode", cmd_get_plc_mode, nullptr, Everywhere},
        {"get_diag_buffer", cmd_get_diag_buffer, nullptr, Everywhere},
        {"get_protection", cmd_get_protection, nullptr, Everywhere},
        {"get_capabilities", cmd_get_capabilities, nullptr, Everywhere},
        {"list_blocks", cmd_list_blocks, nullptr, Everywhere},
        {"upload_block_to_file", cmd_upload_block_to_file, nullptr, WindowOnly},
        {"delete_plc_block", cmd_delete_plc_block, nullptr, Everywhere},
        {"get_block_counts", cmd_get_block_counts, nullptr, Everywhere},
        {"get_block_info", cmd_get_block_info, nullptr, Everywhere},
        {"read_plc_clock", cmd_read_plc_clock, nullptr, Everywhere},
        {"set_plc_clock", cmd_set_plc_clock, nullptr, Everywhere},
        {"cpu_control", cmd_cpu_control, nullptr, Everywhere},
        {"sim_start", cmd_sim_start, nullptr, Everywhere},
        {"sim_stop", cmd_sim_stop, nullptr, Everywhere},
        {"sim_status", cmd_sim_status, nullptr, Everywhere},
        {"sim_set_value", cmd_sim_set_value, nullptr, Everywhere},
        {"sim_set_bool", cmd_sim_set_bool, nullptr, Everywhere},
        {"sim_info", cmd_sim_info, nullptr, Everywhere},
        {"sim_release", cmd_sim_release, nullptr, Everywhere},
        {"publish_start", cmd_publish_start, nullptr, Everywhere},
        {"publish_stop", cmd_publish_stop, nullptr, Everywhere},
        {"publish_status", cmd_publish_status, nullptr, Everywhere},
        {"set_alarms", cmd_set_alarms, nullptr, Everywhere},
        {"list_alarms", cmd_list_alarms, nullptr, Everywhere},
        {"acknowledge_alarm", cmd_acknowledge_alarm, nullptr, Everywhere},
        {"acknowledge_all_alarms", cmd_acknowledge_all_alarms, nullptr, Everywhere},
        {"open_url", nullptr, cmd_open_url, Everywhere},
        {"layout_parse", nullptr, cmd_layout_parse, Everywhere},
        {"layout_check", cmd_layout_check, nullptr, Everywhere},
        {"upload_block", cmd_upload_block, nullptr, BrowserOnly},
        {"record_start", cmd_record_start, nullptr, Everywhere},
        {"record_stop", cmd_record_stop, nullptr, Everywhere},
        {"record_status", cmd_record_status, nullptr, Everywhere},
        {"record_list", nullptr, cmd_record_list, Everywhere},
        {"record_read", nullptr, cmd_record_read, Everywhere},
        {"record_export", cmd_record_export, nullptr, Everywhere},
        {"subscribe_tags", cmd_subscribe_tags, nullptr, Everywhere},
        {"unsubscribe_tags", cmd_unsubscribe_tags, nullptr, Everywhere},
        {"workspace_get", cmd_workspace_get, nullptr, Everywhere},
        {"workspace_put", cmd_workspace_put, nullptr, Everywhere},
        {"snapshot_take", cmd_snapshot_take, nullptr, Everywhere},
        {"snapshot_list", nullptr, cmd_snapshot_list, Everywhere},
        {"snapshot_read", nullptr, cmd_snapshot_read, Everywhere},
        {"snapshot_delete", nullptr, cmd_snapshot_delete, Everywhere},
        {"snapshot_compare", cmd_snapshot_compare, nullptr, Everywhere},
        {"snapshot_restore", cmd_snapshot_restore, nullptr, Everywhere},
    };
    // The span takes its length from the array, so a new row needs no count changed.
    return kTable;
}

}  // namespace vantrel
