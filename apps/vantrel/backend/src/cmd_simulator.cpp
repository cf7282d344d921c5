// sim_start, sim_stop, sim_status, sim_info, sim_set_value, sim_set_bool,
// sim_release: the one simulated PLC of the process, in the state's simulator
// slot, and the template's signal generator that feeds it.
#include <asio/ip/address.hpp>
#include <asio/this_coro.hpp>

#include "ostra/s7/server.hpp"
#include "vantrel/commands.hpp"
#include "vantrel/layout_input.hpp"
#include "vantrel/secure_sim.hpp"
#include "vantrel/records.hpp"
#include "vantrel/sim_generator.hpp"
#include "vantrel/sim_templates.hpp"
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

// An optional argument: absent and null both read as none.
// The template's points at their base values, then the points sent beside it.
// Without a template the points are required, as they always were.
struct StartPlan {
    const sim::Template* source = nullptr;
    std::vector<S7ServerPoint> points;
};

std::expected<StartPlan, CommandError> start_plan(const Args& args) {
    StartPlan plan;
    auto key = args.optional<std::string>("template");
    if (!key) return std::unexpected(key.error());
    if (*key) {
        plan.source = sim::find_template(**key);
        if (!plan.source) return std::unexpected(bad_input("Unknown template '" + **key + "'"));
        auto base = sim::start_points(*plan.source);
        if (!base) return std::unexpected(CommandError(ErrorKind::Internal, base.error()));
        plan.points = std::move(*base);
    }
    std::vector<SimPointDef> defs;
    if (plan.source) {
        auto extra = args.optional<std::vector<SimPointDef>>("points");
        if (!extra) return std::unexpected(extra.error());
        if (*extra) defs = std::move(**extra);
    } else {
        auto all = args.get<std::vector<SimPointDef>>("points");
        if (!all) return std::unexpected(all.error());
        defs = std::move(*all);
    }
    auto points = sim_points(defs);
    if (!points) return std::unexpected(bad_input(points.error()));
    plan.points.insert(plan.points.end(), points->begin(), points->end());
    return plan;
}

// Ends the generator first, so it never writes to a server that is going.
asio::awaitable<void> stop_simulator(const CommandContext& ctx) {
    if (auto generator = std::exchange(ctx.state.simulator_generator, nullptr)) generator->stop();
    auto server = std::exchange(ctx.state.simulator, nullptr);
    if (!server) co_return;
    co_await server->stop();
    // A stopped simulator is gone for its clients too: a tab on it sees the link lost, not values that froze.
    co_await server->close_connections();
    sim_log(ctx, "Simulator stopped");
}

// The CPU the simulator plays; every key is optional: family, dataBlocks [{number, size}],
// putGet, protection (1-3), password, maxConnections, pgConnections, opConnections, threads (the
// simulator's own threads; without it, it runs on the backend's).
std::expected<void, CommandError> read_personality(const Args& args, ostra::s7::S7ServerOptions& o) {
    auto family = args.optional<std::string>("family");
    if (!family) return std::unexpected(family.error());
    if (*family) {
        auto f = ostra::s7::parse_cpu_family(**family);
        if (!f) return std::unexpected(bad_input("Unknown CPU family '" + **family + "'"));
        o.family = *f;
    }
    auto blocks = args.optional<Json>("dataBlocks");
    if (!blocks) return std::unexpected(blocks.error());
    if (*blocks) {
        if (!(*blocks)->is_array()) return std::unexpected(bad_input(std::string("dataBlocks: expected an array of {number, size}")));
        for (const auto& b : **blocks) {
            const bool ok = b.is_object() && b.contains("number") && b.contains("size") &&
                            b["number"].is_number_unsigned() && b["size"].is_number_unsigned() &&
                            b["number"].get<std::uint64_t>() >= 1 && b["number"].get<std::uint64_t>() <= 65535 &&
                            b["size"].get<std::uint64_t>() >= 1 && b["size"].get<std::uint64_t>() <= 65536;
            if (!ok) return std::unexpected(bad_input(std::string("dataBlocks: each is {number: 1-65535, size: 1-65536}")));
            o.data_blocks.push_back({b["number"].get<std::uint16_t>(), b["size"].get<std::uint32_t>()});
        }
    }
    auto put_get = args.optional<bool>("putGet");
    if (!put_get) return std::unexpected(put_get.error());
    if (*put_get) o.put_get = **put_get;
    auto protection = args.optional<std::uint16_t>("protection");
    if (!protection) return std::unexpected(protection.error());
    if (*protection) {
        if (**protection < 1 || **protection > 3) return std::unexpected(bad_input(std::string("protection: expected 1, 2 or 3")));
        o.protection_level = std::uint8_t(**protection);
    }
    auto password = args.optional<std::string>("password");
    if (!password) return std::unexpected(password.error());
    if (*password) {
        if ((*password)->size() > 8) return std::unexpected(bad_input(std::string("password: at most 8 characters")));
        o.password = **password;
    }
    const std::pair<std::string_view, std::size_t*> counts[] = {
        {"maxConnections", &o.max_connections}, {"pgConnections", &o.max_pg_connections},
        {"opConnections", &o.max_op_connections}, {"threads", &o.threads}};
    for (const auto& [key, field] : counts) {
        auto n = args.optional<std::uint16_t>(key);
        if (!n) return std::unexpected(n.error());
        if (*n) *field = **n;
    }
    return {};
}

// bindAddress is optional: without it the simulator listens where this mode allows by default.
std::expected<ostra::s7::S7ServerOptions, CommandError> server_options(const AppState& state, const Args& args) {
    ostra::s7::S7ServerOptions options;
    options.bind_address = state.simulator_bind;
    if (auto raw = args.get<Json>("bindAddress"); raw && !raw->is_null()) {
        auto bind = args.get<std::string>("bindAddress");
        if (!bind) return std::unexpected(bind.error());
        options.bind_address = *bind;
    }
    if (!state.simulator_remote_allowed && !is_loopback_address(options.bind_address))
        return std::unexpected(bad_input(std::string("The simulator may listen only on loopback here: serve runs without --allow-remote")));
    auto personality = read_personality(args, options);
    if (!personality) return std::unexpected(personality.error());
    return options;
}

// Blocks of a later source take the place of those of the same number.
void merge_blocks(std::vector<ostra::s7::S7ServerDataBlock>& into, std::vector<ostra::s7::S7ServerDataBlock> blocks) {
    for (auto& b : blocks) {
        std::erase_if(into, [&](const auto& old) { return old.number == b.number; });
        into.push_back(std::move(b));
    }
}

}  // namespace

asio::awaitable<Outcome> cmd_sim_start(const CommandContext& ctx, const Args& args) {
    auto plan = start_plan(args);
    if (!plan) co_return std::unexpected(plan.error());
    auto port = args.get<std::uint16_t>("port");
    if (!port) co_return std::unexpected(port.error());
    auto& state = ctx.state;
    auto options = server_options(state, args);
    if (!options) co_return std::unexpected(options.error());
    if (plan->source) options->code_blocks = plan->source->code_blocks;
    // A project's DBs, created with their start values before the points are stored:
    // the template's source over dataBlocks, then the layout sent over both.
    if (plan->source && plan->source->source) {
        auto blocks = template_blocks(*plan->source->source);
        if (!blocks) co_return std::unexpected(blocks.error());
        merge_blocks(options->data_blocks, std::move(*blocks));
    }
    std::vector<ostra::layout::ProjectFile> sources;
    ostra::layout::DbNumbers numbers;
    if (auto layout = args.get<Json>("layout"); layout && !layout->is_null()) {
        auto parsed = project_from_json(*layout);
        if (!parsed) co_return std::unexpected(parsed.error());
        auto blocks = served_blocks(*parsed);
        if (!blocks) co_return std::unexpected(bad_input(blocks.error()));
        merge_blocks(options->data_blocks, std::move(*blocks));
        // project_from_json has checked the form of files and db.
        for (const auto& f : (*layout)["files"]) sources.push_back({f.value("name", ""), f["text"].get<std::string>()});
        if (const auto d = layout->find("db"); d != layout->end() && d->is_object())
            for (const auto& [name, number] : d->items())
                if (number.is_number_integer()) numbers[ostra::layout::name_key(name)] = std::uint16_t(number.get<int>());
    }
    SecureSimFiles tls;
    for (auto [key, into] : {std::pair{"tlsCert", &tls.cert_file}, std::pair{"tlsKey", &tls.key_file}}) {
        if (auto raw = args.get<Json>(key); raw && !raw->is_null()) {
            auto text = args.get<std::string>(key);
            if (!text) co_return std::unexpected(text.error());
            *into = *text;
        }
    }
    // Offered where the caller asked for a CPU of these families, its project or a certificate.
    const auto given = [&](const char* key) {
        auto raw = args.get<Json>(key);
        return raw && !raw->is_null();
    };
    const bool asked = given("family") || given("layout") || !tls.cert_file.empty();
    auto certificate = asked ? offer_secure_sim(*options, tls, sources, numbers)
                             : std::expected<std::string, std::string>(std::string());
    if (!certificate) co_return std::unexpected(bad_input(certificate.error()));

    auto guard = co_await state.simulator_lock.lock();
    // A restart on the running simulator's own port would always find it taken:
    // that one is stopped first. Otherwise the new one binds first, so a failed
    // bind leaves the running simulator in place.
    if (state.simulator && *port != 0 && state.simulator->port() == *port) co_await stop_simulator(ctx);
    const auto count = plan->points.size();
    // Only named objects go to coroutine parameters: g++ 12 destroys some temporaries there twice.
    auto server = co_await S7Server::start(std::move(plan->points), *port, *options);
    if (!server)
        co_return std::unexpected(CommandError(server.error().cause(), "Failed to start simulator: " + server.error().text()));
    // The previous one is stopped, never left listening where no command reaches it.
    if (state.simulator) co_await stop_simulator(ctx);
    state.simulator = *server;
    Json info = Json::object();
    if (plan->source) {
        // The values move from here on, whether or not a page is open.
        auto executor = co_await asio::this_coro::executor;
        auto generator = sim::Generator::start(executor, *server, *plan->source);
        if (!generator) {
            co_await stop_simulator(ctx);
            co_return std::unexpected(CommandError(ErrorKind::Internal, generator.error()));
        }
        state.simulator_generator = *generator;
    }
    sim_log(ctx, "Simulator listening on " + (*server)->endpoint_text() + " (" + std::to_string(count) + " points)");
    info["port"] = (*server)->port();
    info["point_count"] = count;
    if (plan->source) info["template"] = plan->source->key;
    info["family"] = std::string(ostra::s7::cpu_family_name((*server)->family()));
    // The secured connection's certificate, for the user to compare with what a client shows.
    if (!certificate->empty()) info["certificate"] = *certificate;
    co_return info;
}

asio::awaitable<Outcome> cmd_sim_stop(const CommandContext& ctx, const Args&) {
    auto guard = co_await ctx.state.simulator_lock.lock();
    co_await stop_simulator(ctx);
    co_return Json(nullptr);
}

namespace {
Json template_of(const AppState& state) {
    return state.simulator_generator ? Json(state.simulator_generator->template_key()) : Json(nullptr);
}
}  // namespace

asio::awaitable<Outcome> cmd_sim_status(const CommandContext& ctx, const Args&) {
    auto guard = co_await ctx.state.simulator_lock.lock();
    // The signal generator pauses while the simulated CPU is in STOP.
    Json status = Json::object();
    status["running"] = ctx.state.simulator != nullptr;
    status["mode"] = ctx.state.simulator ? Json(ctx.state.simulator->mode_name()) : Json(nullptr);
    status["template"] = template_of(ctx.state);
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
    info["template"] = template_of(ctx.state);
    info["mode"] = server->mode_name();
    // What the memory holds now at each start point, for the page to show.
    Json values = Json::array();
    for (const auto& tag : server->points()) {
        // Bytes that hold no value of the point's type (a date a client wrote badly) show as null.
        const auto value = server->read_value(tag);
        values.push_back({{"address", tag.name.value_or("")},
                          {"value", value ? ostra::s7::to_json_value(*value) : Json(nullptr)}});
    }
    info["values"] = std::move(values);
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
std::expected<S7Tag, CommandError> sim_target(const AppState& state, const std::string& address,
                                             std::optional<std::string_view> data_type = std::nullopt) {
    if (!state.simulator) return std::unexpected(CommandError(ErrorKind::NotConnected, "Simulator is not running"));
    auto tag = S7Tag::parse(address, data_type);
    if (!tag) return std::unexpected(bad_input(tag.error()));
    return std::move(*tag);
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
    if (!stored) co_return std::unexpected(bad_input(stored.error()));
    // A value set by hand stays, as a client's write does, until released.
    co_await ctx.state.simulator->hold_value(*tag, *stored);
    co_return Json(nullptr);
}

asio::awaitable<Outcome> cmd_sim_set_bool(const CommandContext& ctx, const Args& args) {
    auto a = args.read<std::string, bool>("address", "active");
    if (!a) co_return std::unexpected(a.error());
    const auto& [address, active] = *a;
    auto guard = co_await ctx.state.simulator_lock.lock();
    auto tag = sim_target(ctx.state, address);
    if (!tag) co_return std::unexpected(tag.error());
    // Only the one bit is held, whatever the address's own type.
    tag->data_type = ostra::s7::S7DataType::Bool;
    const auto value = ostra::s7::S7Value::boolean(active);
    co_await ctx.state.simulator->hold_value(*tag, value);
    co_return Json(nullptr);
}

// Lets the signal generator drive a point a client or the page wrote again; an empty address releases all.
asio::awaitable<Outcome> cmd_sim_release(const CommandContext& ctx, const Args& args) {
    auto a = args.read<std::string>("address");
    if (!a) co_return std::unexpected(a.error());
    const auto& [address] = *a;
    auto guard = co_await ctx.state.simulator_lock.lock();
    if (!ctx.state.simulator) co_return std::unexpected(CommandError(ErrorKind::NotConnected, "Simulator is not running"));
    if (address.empty()) {
        ctx.state.simulator->release_all();
        co_return Json(nullptr);
    }
    auto tag = parse_command_address(address);
    if (!tag) co_return std::unexpected(bad_input(tag.error()));
    ctx.state.simulator->release(*tag);
    co_return Json(nullptr);
}

}  // namespace vantrel
