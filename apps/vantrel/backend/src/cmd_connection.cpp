// connect, disconnect, list_devices: the set of connected devices.
#include "vantrel/commands.hpp"
#include "vantrel/records.hpp"

namespace vantrel {

using ostra::s7::S7Client;
using ostra::s7::S7Config;

asio::awaitable<Outcome> cmd_connect(const CommandContext& ctx, const Args& args) {
    auto a = args.read<std::string, S7Config>("deviceId", "config");
    if (!a) co_return std::unexpected(a.error());
    auto& [id, config] = *a;
    // No lock while connecting: a slow device must not hold up the others.
    auto client = co_await S7Client::connect(config);
    if (!client) co_return std::unexpected(client.error().display());
    const AppState::ClientRef fresh = std::move(*client);
    co_await ctx.state.insert_client(id, fresh);
    Json info = Json::object();
    info["id"] = id;
    info["host"] = config.host;
    info["port"] = config.port;
    info["rack"] = config.rack;
    info["slot"] = config.slot;
    co_return info;
}

asio::awaitable<Outcome> cmd_disconnect(const CommandContext& ctx, const Args& args) {
    auto id = args.get<std::string>("deviceId");
    if (!id) co_return std::unexpected(id.error());
    // The map lock is already released here, so a device stuck in an exchange
    // delays only this close, never another device's commands.
    if (auto client = co_await ctx.state.remove_client(*id)) co_await client->disconnect();
    co_return Json(nullptr);
}

asio::awaitable<Outcome> cmd_list_devices(const CommandContext& ctx, const Args&) {
    Json ids = Json::array();
    for (auto& id : co_await ctx.state.device_ids()) ids.push_back(std::move(id));
    co_return ids;
}

}  // namespace vantrel
