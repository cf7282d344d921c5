// sim_start, sim_stop, sim_status, sim_info, sim_set_value, sim_set_bool,
// sim_release: the one
// simulated PLC of the process, in the state's simulator slot.
#include <asio/ip/address.hpp>

#include "ostra/s7/server.hpp"
#include "vantrel/commands.hpp"
#include "vantrel/records.hpp"
#include "vantrel/sim_values.hpp"

namespace vantrel {

using ostra::s7::S7Server;
using ostra::s7::S7ServerPoint;
using ostra::s7::S7Tag;

namespace {

// 127.0.0.0/8 and ::1, as literals; names are not looked up.
bool is_loopback_address(const std::string& text) {
    std::error_code ec;
    const auto a = asio::ip::make_address(text, ec);
    return !ec && a.is_loopback();
}

void sim_log(const CommandContext& ctx, std::string message) {
    Json payload = Json::object();
    payload["level"] = "info";
    payload["message"] = std::move(message);
    ctx.emit("sim-log", payload);
}

std::expected<std::vector<S7ServerPoint>, std::string> to_points(const std::vector<SimPointDef>& defs) {
    std::vector<S7ServerPoint> points;
    points.reserve(defs.size());
    for (const auto& def : defs) {
        auto tag = S7Tag::parse(def.address, def.data_type);
        if (!tag) return std::unexpected(tag.error());
        // The address as sent names the point when the simulator reports it held.
        tag->name = def.address;
        auto value = sim_value(tag->data_type, def.value);
        if (!value) return std::unexpected(def.address + ": " + value.error());
        points.push_back({*tag, *value});
    }
    return points;
}

// bindAddress is optional: without it the simulator listens where this mode allows by default.
std::expected<ostra::s7::S7ServerOptions, std::string> server_options(const AppState& state, const Args& args) {
    ostra::s7::S7ServerOptions options;
    options.bind_address = state.simulator_bind;
    if (auto raw = args.get<Json>("bindAddress"); raw && !raw->is_null()) {
        auto bind = args.get<std::string>("bindAddress");
        if (!bind) return std::unexpected(bind.error());
        options.bind_address = *bind;
    }
    if (!state.simulator_remote_allowed && !is_loopback_address(options.bind_address))
        return std::unexpected(std::string("The simulator may listen only on loopback here: serve runs without --allow-remote"));
    return options;
}

}  // namespace

asio::awaitable<Outcome> cmd_sim_start(const CommandContext& ctx, const Args& args) {
    auto a = args.read<std::vector<SimPointDef>, std::uint16_t>("points", "port");
    if (!a) co_return std::unexpected(a.error());
    const auto& [defs, port] = *a;
    auto points = to_points(defs);
    if (!points) co_return std::unexpected(points.error());
    auto& state = ctx.state;
    const auto options = server_options(state, args);
    if (!options) co_return std::unexpected(options.error());

    auto guard = co_await state.simulator_lock.lock();
    // A restart on the running simulator's own port would always find it taken:
    // that one is stopped first. Otherwise the new one binds first, so a failed
    // bind leaves the running simulator in place.
    if (state.simulator && port != 0 && state.simulator->port() == port) {
        co_await state.simulator->stop();
        state.simulator.reset();
        sim_log(ctx, "Simulator stopped");
    }
    // Only named objects go to coroutine parameters: g++ 12 destroys some temporaries there twice.
    auto server = co_await S7Server::start(*points, port, *options);
    if (!server) co_return std::unexpected(CommandError(ErrorKind::Internal, "Failed to start simulator: " + server.error()));
    // The previous one is stopped, never left listening where no command reaches it.
    if (auto previous = std::exchange(state.simulator, *server)) {
        co_await previous->stop();
        sim_log(ctx, "Simulator stopped");
    }
    const auto bound = (*server)->port();
    sim_log(ctx, "Simulator listening on " + (*server)->endpoint_text() + " (" + std::to_string(defs.size()) +
                     " points)");
    Json info = Json::object();
    info["port"] = bound;
    info["point_count"] = defs.size();
    co_return info;
}

asio::awaitable<Outcome> cmd_sim_stop(const CommandContext& ctx, const Args&) {
    auto guard = co_await ctx.state.simulator_lock.lock();
    auto server = std::exchange(ctx.state.simulator, nullptr);
    if (!server) co_return Json(nullptr);
    co_await server->stop();
    sim_log(ctx, "Simulator stopped");
    co_return Json(nullptr);
}

asio::awaitable<Outcome> cmd_sim_status(const CommandContext& ctx, const Args&) {
    auto guard = co_await ctx.state.simulator_lock.lock();
    // The page's signal generator pauses while the simulated CPU is in STOP.
    Json status = Json::object();
    status["running"] = ctx.state.simulator != nullptr;
    status["mode"] = ctx.state.simulator ? Json(ctx.state.simulator->mode_name()) : Json(nullptr);
    co_return status;
}

asio::awaitable<Outcome> cmd_sim_info(const CommandContext& ctx, const Args&) {
    auto guard = co_await ctx.state.simulator_lock.lock();
    const auto& server = ctx.state.simulator;
    Json info = Json::object();
    info["running"] = server != nullptr;
    if (!server) co_return info;
    info["port"] = server->port();
    info["bind_address"] = server->bind_address();
    info["point_count"] = server->point_count();
    Json held = Json::array();
    for (const auto& tag : server->held_points()) held.push_back(tag.name.value_or(""));
    info["held"] = std::move(held);
    Json clients = Json::array();
    for (const auto& peer : server->client_endpoints()) clients.push_back(peer);
    info["clients"] = std::move(clients);
    co_return info;
}

namespace {

// The running server and the parsed address, checked in that order under the slot's lock.
std::expected<S7Tag, std::string> sim_target(const AppState& state, const std::string& address,
                                             std::optional<std::string_view> data_type = std::nullopt) {
    if (!state.simulator) return std::unexpected(std::string("Simulator is not running"));
    return S7Tag::parse(address, data_type);
}

}  // namespace

asio::awaitable<Outcome> cmd_sim_set_value(const CommandContext& ctx, const Args& args) {
    auto a = args.read<std::string, std::string, Json>("address", "dataType", "value");
    if (!a) co_return std::unexpected(a.error());
    const auto& [address, data_type, value] = *a;
    auto guard = co_await ctx.state.simulator_lock.lock();
    auto tag = sim_target(ctx.state, address, data_type);
    if (!tag) co_return std::unexpected(tag.error());
    auto stored = sim_value(tag->data_type, value);
    if (!stored) co_return std::unexpected(stored.error());
    co_await ctx.state.simulator->set_value(*tag, *stored);
    co_return Json(nullptr);
}

asio::awaitable<Outcome> cmd_sim_set_bool(const CommandContext& ctx, const Args& args) {
    auto a = args.read<std::string, bool>("address", "active");
    if (!a) co_return std::unexpected(a.error());
    const auto& [address, active] = *a;
    auto guard = co_await ctx.state.simulator_lock.lock();
    auto tag = sim_target(ctx.state, address);
    if (!tag) co_return std::unexpected(tag.error());
    co_await ctx.state.simulator->set_bool(*tag, active);
    co_return Json(nullptr);
}

// Lets the signal generator drive a point a client wrote again; an empty address releases all.
asio::awaitable<Outcome> cmd_sim_release(const CommandContext& ctx, const Args& args) {
    auto a = args.read<std::string>("address");
    if (!a) co_return std::unexpected(a.error());
    const auto& [address] = *a;
    auto guard = co_await ctx.state.simulator_lock.lock();
    if (!ctx.state.simulator) co_return std::unexpected(std::string("Simulator is not running"));
    if (address.empty()) {
        ctx.state.simulator->release_all();
        co_return Json(nullptr);
    }
    auto tag = parse_command_address(address);
    if (!tag) co_return std::unexpected(tag.error());
    ctx.state.simulator->release(*tag);
    co_return Json(nullptr);
}

}  // namespace vantrel
