// get_cpu_info, get_plc_mode, get_diag_buffer, get_protection, get_capabilities, list_blocks:
// one operation each; a refused or unanswered one fails alone and leaves the connection up.
#include "vantrel/commands.hpp"

namespace vantrel {

namespace {

// The operation is a compile-time pointer to an S7Client member, so each command below gets its
// own instance. It must be callable without arguments and give an awaitable whose result tests
// false on failure, carries error(), and otherwise holds a value that has a to_json overload in
// ostra::s7.
template <auto Operation>
asio::awaitable<Outcome> run_diagnostic(const CommandContext& ctx, const Args& args) {
    auto id = args.get<std::string>("deviceId");
    if (!id) co_return std::unexpected(id.error());
    auto client = ctx.state.client(*id);
    if (!client) co_return std::unexpected(client.error());
    // The first star unwraps the lookup result, the second the client pointer; the member pointer
    // is then called on the client. The local client stays in the coroutine frame during the
    // exchange.
    auto result = co_await ((**client).*Operation)();
    if (!result) co_return std::unexpected(result.error());
    co_return ostra::s7::to_json(*result);
}

}  // namespace

using ostra::s7::S7Client;

// This and the five wrappers below are plain functions that hand back run_diagnostic's awaitable.
// It holds ctx and args by reference, so both must outlive the await.
asio::awaitable<Outcome> cmd_get_cpu_info(const CommandContext& ctx, const Args& args) {
    return run_diagnostic<&S7Client::read_cpu_info>(ctx, args);
}
asio::awaitable<Outcome> cmd_get_plc_mode(const CommandContext& ctx, const Args& args) {
    return run_diagnostic<&S7Client::read_plc_mode>(ctx, args);
}
asio::awaitable<Outcome> cmd_get_diag_buffer(const CommandContext& ctx, const Args& args) {
    return run_diagnostic<&S7Client::read_diag_buffer>(ctx, args);
}
asio::awaitable<Outcome> cmd_get_protection(const CommandContext& ctx, const Args& args) {
    return run_diagnostic<&S7Client::read_protection>(ctx, args);
}
asio::awaitable<Outcome> cmd_get_capabilities(const CommandContext& ctx, const Args& args) {
    return run_diagnostic<&S7Client::read_comm_capabilities>(ctx, args);
}
asio::awaitable<Outcome> cmd_list_blocks(const CommandContext& ctx, const Args& args) {
    return run_diagnostic<&S7Client::list_blocks>(ctx, args);
}

}  // namespace vantrel
