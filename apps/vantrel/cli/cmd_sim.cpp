// vantrel-cli sim: the simulated PLC without a window, optionally fed by a
// template's signal generator, until SIGINT or SIGTERM.
#include <csignal>
#include <fstream>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <asio/use_awaitable.hpp>

#include "cli_common.hpp"
#include "ostra/s7/server.hpp"
#include "vantrel/json_read.hpp"
#include "vantrel/layout_input.hpp"
#include "vantrel/sim_generator.hpp"
#include "vantrel/sim_templates.hpp"
#include "vantrel/sim_values.hpp"

namespace vantrel::cli {

namespace {

using ostra::s7::S7Server;
using ostra::s7::S7ServerPoint;

struct SimOptions {
    std::uint16_t port = 1102;
    std::string bind = "0.0.0.0";
    std::size_t max_connections = ostra::s7::S7ServerOptions{}.max_connections;
    std::string template_key;
    std::string points_file;
    double clock_start = 0;
    LayoutOptions layout;
    unsigned threads = 1;
};

// Starts the server, feeds it until SIGINT or SIGTERM, then stops it.
asio::awaitable<int> serve(asio::io_context& io, std::vector<S7ServerPoint> points, const sim::Template* source,
                           SimOptions o, ostra::s7::S7ServerOptions options) {
    const auto count = points.size();
    auto starting = S7Server::start(std::move(points), o.port, options);
    auto started = co_await std::move(starting);
    if (!started) {
        std::cerr << "Failed to start simulator: " << started.error() << "\n";
        co_return kFailed;
    }
    auto server = *started;
    std::cout << "Simulator listening on " << server->endpoint_text() << " (" << count << " points)" << std::endl;
    asio::signal_set signals(io, SIGINT, SIGTERM);
    std::shared_ptr<sim::Generator> generator;
    if (source) {
        auto started_generator = sim::Generator::start(io.get_executor(), server, *source, o.clock_start);
        if (!started_generator) {
            std::cerr << started_generator.error() << "\n";
            auto stopping = server->stop();
            co_await std::move(stopping);
            co_return kFailed;
        }
        generator = *started_generator;
    }
    co_await signals.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    if (generator) generator->stop();
    auto stopping = server->stop();
    co_await std::move(stopping);
    std::cout << "Simulator stopped" << std::endl;
    co_return kOk;
}

std::expected<nlohmann::ordered_json, std::string> read_json_file(const std::string& path) {
    std::ifstream in(path);
    if (!in) return std::unexpected("Cannot read '" + path + "'");
    try {
        return nlohmann::ordered_json::parse(in);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected("'" + path + "' is not JSON: " + e.what());
    }
}

int run(const SimOptions& o) {
    std::vector<S7ServerPoint> points;
    const sim::Template* source = nullptr;
    ostra::s7::S7ServerOptions options;
    options.bind_address = o.bind;
    options.max_connections = o.max_connections;
    if (!o.template_key.empty()) {
        source = sim::find_template(o.template_key);
        if (!source) {
            std::cerr << "Unknown template '" << o.template_key << "'\n";
            return kUsage;
        }
        options.code_blocks = source->code_blocks;
        auto base = sim::start_points(*source);
        if (!base) {
            std::cerr << base.error() << "\n";
            return kUsage;
        }
        points = std::move(*base);
    }
    if (!o.points_file.empty()) {
        auto json = read_json_file(o.points_file);
        if (!json) {
            std::cerr << json.error() << "\n";
            return kUsage;
        }
        auto defs = vantrel::read_json<std::vector<vantrel::SimPointDef>>(*json);
        if (!defs) {
            std::cerr << "'" << o.points_file << "': " << defs.error() << "\n";
            return kUsage;
        }
        auto parsed = vantrel::sim_points(*defs);
        if (!parsed) {
            std::cerr << parsed.error() << "\n";
            return kUsage;
        }
        points.insert(points.end(), parsed->begin(), parsed->end());
    }

    if (!o.layout.files.empty()) {
        const auto loaded = load_layout(o.layout);
        if (!loaded) return kUsage;
        auto blocks = vantrel::served_blocks((*loaded)->project);
        if (!blocks) {
            std::cerr << blocks.error() << "\n";
            return kUsage;
        }
        for (const auto& b : (*loaded)->project.blocks)
            if (b.optimized) std::cerr << ostra::layout::optimized_advice(b) << "; not served\n";
        options.data_blocks = std::move(*blocks);
    }

    asio::io_context io(int(std::max(1u, o.threads)));
    int code = kFailed;
    asio::co_spawn(io, serve(io, std::move(points), source, o, options), [&](std::exception_ptr e, int result) {
        code = e ? kFailed : result;
        io.stop();  // connection tasks end with the process
    });
    std::vector<std::thread> workers;
    for (unsigned i = 1; i < o.threads; ++i) workers.emplace_back([&] { io.run(); });
    io.run();
    for (auto& w : workers) w.join();
    return code;
}

std::vector<std::string> template_keys() {
    std::vector<std::string> keys;
    for (const auto& t : sim::builtin_templates()) keys.push_back(t.key);
    return keys;
}

}  // namespace

void add_sim_command(CLI::App& app, Action& action) {
    auto o = std::make_shared<SimOptions>();
    auto* cmd = app.add_subcommand("sim", "Run the simulated PLC until SIGINT or SIGTERM");
    cmd->add_option("--port", o->port, "TCP port to listen on, 0 for any free one")->capture_default_str();
    cmd->add_option("--bind", o->bind, "Address to listen on")->capture_default_str();
    cmd->add_option("--max-connections", o->max_connections, "Clients served at once; the next is closed at once")
        ->capture_default_str()
        ->check(CLI::Range(std::size_t(1), std::size_t(10000)));
    cmd->add_option("--template", o->template_key, "Start with a template's points and run its signals")
        ->check(CLI::IsMember(template_keys()));
    cmd->add_option("--points", o->points_file, "JSON array of points: {address, data_type, value}")
        ->check(CLI::ExistingFile);
    cmd->add_option("--layout", o->layout.files, "Serve the DBs of these sources, filled with their start values")
        ->check(CLI::ExistingFile)
        ->allow_extra_args(false);
    o->layout.add_to(*cmd, false);
    cmd->add_option("--clock-start", o->clock_start, "Seconds on the generator's clock at start")
        ->capture_default_str();
    cmd->add_option("--threads", o->threads, "Worker threads serving the connections")
        ->capture_default_str()
        ->check(CLI::Range(1u, 64u));
    cmd->callback([&action, o] { action = [o] { return run(*o); }; });
}

}  // namespace vantrel::cli
