// connect, disconnect, retry_now, list_devices, device_states, set_password: the set of devices and their links.
#include "vantrel/commands.hpp"
#include "vantrel/device_jobs.hpp"
#include "vantrel/secure_device.hpp"
#include "vantrel/records.hpp"

namespace vantrel {

asio::awaitable<Outcome> connect_device(AppState& state, std::string id, DeviceConfig config, Json raw) {
    auto route = read_secure_route(raw);
    if (!route) co_return std::unexpected(bad_input(route.error()));
    auto executor = co_await asio::this_coro::executor;
    auto link = std::make_shared<DeviceLink>(id, config, executor, state.events);
    // No lock while connecting: a slow device must not hold up the others.
    if (auto opened = co_await link->open(); !opened) {
        // An earlier link under this id stays as it was; without one the failure is kept for device_states.
        if (auto earlier = state.link(id); earlier && earlier->registered()) {
            if (state.events) {
                try {
                    state.events->emit("device-state", to_json(earlier->status()));
                } catch (...) {
                    // A listener's failure is its own.
                }
            }
        } else {
            state.insert_link(id, link, executor);
        }
        co_return std::unexpected(opened.error());
    }
    if (auto replaced = state.insert_link(id, link, executor)) replaced->retire();
    // Names go over the secured route, opened at the first of them.
    std::shared_ptr<SecureDevice> secure_before;
    {
        std::lock_guard lk(state.secure_lock);
        if (auto it = state.secure.find(id); it != state.secure.end()) {
            secure_before = it->second;
            state.secure.erase(it);
        }
        if (route->protocol != "classic") state.secure[id] = std::make_shared<SecureDevice>(config, *route);
        // The session's poll reads the names over the same route.
        if (auto s = state.session(id)) s->set_secure(route->protocol != "classic" ? state.secure[id] : nullptr);
    }
    if (secure_before) co_await secure_before->close();
    const auto& s7 = config.s7;
    Json info = Json::object();
    info["id"] = id;
    info["host"] = s7.host;
    info["port"] = s7.port;
    info["rack"] = s7.rack;
    info["slot"] = s7.slot;
    if (route->protocol != "classic") info["protocol"] = route->protocol;
    co_return info;
}

asio::awaitable<Outcome> cmd_connect(const CommandContext& ctx, const Args& args) {
    auto a = args.read<std::string, DeviceConfig>("deviceId", "config");
    if (!a) co_return std::unexpected(a.error());
    auto& [id, config] = *a;
    std::string device = id;
    auto given = args.get<Json>("config");
    Json raw = given ? std::move(*given) : Json();
    co_return co_await connect_device(ctx.state, device, std::move(config), std::move(raw));
}

// The session password of a connected device; an empty one drops it. The text is never echoed or logged.
asio::awaitable<Outcome> cmd_set_password(const CommandContext& ctx, const Args& args) {
    auto a = args.read<std::string, std::string>("deviceId", "password");
    if (!a) co_return std::unexpected(a.error());
    auto& [id, password] = *a;
    auto client = ctx.state.client(id);
    if (!client) co_return std::unexpected(client.error());
    auto op = password.empty() ? (*client)->clear_password() : (*client)->set_password(password);
    auto done = co_await std::move(op);
    if (!done) co_return std::unexpected(done.error());
    co_return Json(nullptr);
}

asio::awaitable<Outcome> cmd_disconnect(const CommandContext& ctx, const Args& args) {
    auto id = args.get<std::string>("deviceId");
    if (!id) co_return std::unexpected(id.error());
    // The map lock is already released here, so a device stuck in an exchange
    // delays only this close, never another device's commands.
    if (auto link = ctx.state.remove_link(*id)) co_await link->close();
    std::shared_ptr<SecureDevice> secure;
    {
        std::lock_guard lk(ctx.state.secure_lock);
        if (auto it = ctx.state.secure.find(*id); it != ctx.state.secure.end()) {
            secure = it->second;
            ctx.state.secure.erase(it);
        }
        if (auto s = ctx.state.session(*id)) s->set_secure(nullptr);
    }
    if (secure) co_await secure->close();
    co_return Json(nullptr);
}

// Skips the rest of the wait before the next reconnect attempt.
asio::awaitable<Outcome> cmd_retry_now(const CommandContext& ctx, const Args& args) {
    auto id = args.get<std::string>("deviceId");
    if (!id) co_return std::unexpected(id.error());
    auto link = ctx.state.link(*id);
    if (!link) co_return std::unexpected(CommandError(ErrorKind::NotConnected, "Device '" + *id + "' is not connected"));
    if (!link->retry_now())
        co_return std::unexpected(
            CommandError(ErrorKind::BadInput, "Device '" + *id + "' is not waiting to reconnect"));
    co_return Json(nullptr);
}

asio::awaitable<Outcome> cmd_list_devices(const CommandContext& ctx, const Args&) {
    Json ids = Json::array();
    for (auto& id : ctx.state.device_ids()) ids.push_back(std::move(id));
    co_return ids;
}

asio::awaitable<Outcome> cmd_device_states(const CommandContext& ctx, const Args&) {
    Json out = Json::array();
    for (const auto& s : ctx.state.link_states()) out.push_back(to_json(s));
    co_return out;
}

}  // namespace vantrel
