// get_block_counts, get_block_info, read_plc_clock, set_plc_clock, cpu_control.
// Arguments are checked before the device lookup, so bad input never reaches a device.
#include "vantrel/block_ref.hpp"
#include "vantrel/commands.hpp"

namespace vantrel {

using ostra::s7::PlcDateTime;

namespace {

// The PLC's time beside this computer's, as the page shows them.
Json clock_reading(const PlcDateTime& plc) {
    // Taken after the PLC's answer has arrived, so the difference also contains the time since the
    // PLC read its clock.
    const auto here = PlcDateTime::host_now();
    Json j = Json::object();
    j["plc_time"] = plc.iso_text();
    j["computer_time"] = here.iso_text();
    // Positive when the PLC is ahead: 12:00:05.000 in the PLC against 12:00:03.500 here gives
    // 1500.
    j["difference_ms"] = plc.epoch_ms() - here.epoch_ms();
    return j;
}

}  // namespace

asio::awaitable<Outcome> cmd_get_block_counts(const CommandContext& ctx, const Args& args) {
    auto id = args.get<std::string>("deviceId");
    if (!id) co_return std::unexpected(id.error());
    auto client = ctx.state.client(*id);
    if (!client) co_return std::unexpected(client.error());
    auto counts = co_await (*client)->read_block_counts();
    if (!counts) co_return std::unexpected(counts.error());
    co_return ostra::s7::to_json(*counts);
}

// resolve_block checks the block arguments and finds the client in one step; ref then keeps that
// client for the whole exchange.
asio::awaitable<Outcome> cmd_get_block_info(const CommandContext& ctx, const Args& args) {
    auto ref = resolve_block(ctx.state, args);
    if (!ref) co_return std::unexpected(ref.error());
    auto info = co_await ref->client->read_block_info(ref->type, ref->number);
    if (!info) co_return std::unexpected(info.error());
    co_return ostra::s7::to_json(*info);
}

asio::awaitable<Outcome> cmd_read_plc_clock(const CommandContext& ctx, const Args& args) {
    auto id = args.get<std::string>("deviceId");
    if (!id) co_return std::unexpected(id.error());
    auto client = ctx.state.client(*id);
    if (!client) co_return std::unexpected(client.error());
    auto plc = co_await (*client)->read_clock();
    if (!plc) co_return std::unexpected(plc.error());
    co_return clock_reading(*plc);
}

// time: "now" for this computer's local time, or "YYYY-MM-DDThh:mm:ss[.mmm]".
asio::awaitable<Outcome> cmd_set_plc_clock(const CommandContext& ctx, const Args& args) {
    auto a = args.read<std::string, std::string>("deviceId", "time");
    if (!a) co_return std::unexpected(a.error());
    const auto& [id, text] = *a;
    std::optional<PlcDateTime> target;
    if (text != "now") {
        auto t = PlcDateTime::parse_iso(text);
        if (!t) co_return std::unexpected(bad_input(t.error()));
        target = *t;
    }
    auto client = ctx.state.client(id);
    if (!client) co_return std::unexpected(client.error());
    auto done = co_await (*client)->set_clock(target ? *target : PlcDateTime::host_now());
    if (!done) co_return std::unexpected(done.error());
    auto plc = co_await (*client)->read_clock();
    if (!plc) co_return std::unexpected(plc.error());
    co_return clock_reading(*plc);
}

// command: stop, warm-restart, cold-restart, compress or copy-ram-to-rom.
asio::awaitable<Outcome> cmd_cpu_control(const CommandContext& ctx, const Args& args) {
    auto a = args.read<std::string, std::string>("deviceId", "command");
    if (!a) co_return std::unexpected(a.error());
    const auto& [id, name] = *a;
    auto command = ostra::s7::cpu_command_from_name(name);
    if (!command)
        co_return std::unexpected(bad_input("Invalid CPU command '" + name +
                                            "' (stop, warm-restart, cold-restart, compress, copy-ram-to-rom)"));
    auto client = ctx.state.client(id);
    if (!client) co_return std::unexpected(client.error());
    auto done = co_await (*client)->cpu_control(*command);
    if (!done) co_return std::unexpected(done.error());
    co_return Json(nullptr);
}

}  // namespace vantrel
