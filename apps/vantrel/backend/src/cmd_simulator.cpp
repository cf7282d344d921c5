// sim_start, sim_stop, sim_status, sim_set_value, sim_set_bool: the one
// simulated PLC of the process, in the state's simulator slot.
#include "ostra/s7/server.hpp"
#include "vantrel/commands.hpp"
#include "vantrel/records.hpp"
#include "vantrel/sim_values.hpp"

namespace vantrel {

using ostra::s7::S7DataType;
using ostra::s7::S7Server;
using ostra::s7::S7ServerPoint;
using ostra::s7::S7Tag;

namespace {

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
        auto tag = S7Tag::parse_address(def.address);
        if (!tag) return std::unexpected("Invalid sim address '" + def.address + "': " + tag.error());
        if (def.data_type)
            if (auto t = S7DataType::from_str_name(*def.data_type)) tag->data_type = *t;
        // An unrecognised name still decides the value (a Real), under the address's own type.
        const std::string type_name = def.data_type ? *def.data_type : std::string(tag->data_type.name());
        points.push_back({*tag, sim_value(type_name, def.value)});
    }
    return points;
}

}  // namespace

asio::awaitable<Outcome> cmd_sim_start(const CommandContext& ctx, const Args& args) {
    auto a = args.read<std::vector<SimPointDef>, std::uint16_t>("points", "port");
    if (!a) co_return std::unexpected(a.error());
    const auto& [defs, port] = *a;
    auto points = to_points(defs);
    if (!points) co_return std::unexpected(points.error());

    auto& state = ctx.state;
    auto guard = co_await state.simulator_lock.lock();
    // A restart on the running simulator's own port would always find it taken:
    // that one is stopped first. Otherwise the new one binds first, so a failed
    // bind leaves the running simulator in place.
    if (state.simulator && port != 0 && state.simulator->port() == port) {
        co_await state.simulator->stop();
        state.simulator.reset();
        sim_log(ctx, "Simulator stopped");
    }
    auto server = co_await S7Server::start(*points, port);
    if (!server) co_return std::unexpected("Failed to start simulator: " + server.error());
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

namespace {

// The running server and the parsed address, checked in that order under the slot's lock.
std::expected<S7Tag, std::string> sim_target(const AppState& state, const std::string& address) {
    if (!state.simulator) return std::unexpected(std::string("Simulator is not running"));
    return parse_command_address(address);
}

}  // namespace

asio::awaitable<Outcome> cmd_sim_set_value(const CommandContext& ctx, const Args& args) {
    auto a = args.read<std::string, std::string, double>("address", "dataType", "value");
    if (!a) co_return std::unexpected(a.error());
    const auto& [address, data_type, value] = *a;
    auto guard = co_await ctx.state.simulator_lock.lock();
    auto tag = sim_target(ctx.state, address);
    if (!tag) co_return std::unexpected(tag.error());
    if (auto t = S7DataType::from_str_name(data_type)) tag->data_type = *t;
    co_await ctx.state.simulator->set_value(*tag, sim_value(data_type, value));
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

}  // namespace vantrel
