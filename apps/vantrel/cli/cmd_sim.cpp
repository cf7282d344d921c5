// vantrel-cli sim: the simulated PLC without a window, optionally fed by a
// template's signal generator once per second, until SIGINT or SIGTERM.
#include <chrono>
#include <csignal>
#include <fstream>
#include <random>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "cli_common.hpp"
#include "ostra/s7/server.hpp"
#include "sim_generator.hpp"
#include "sim_points.hpp"
#include "vantrel/sim_values.hpp"

namespace vantrel::cli {

namespace {

using ostra::s7::S7Server;
using ostra::s7::S7ServerPoint;
using ostra::s7::S7Tag;

struct SimOptions {
    std::uint16_t port = 1102;
    std::string bind = "0.0.0.0";
    std::string template_key;
    std::string points_file;
    double clock_start = 0;
    unsigned threads = 1;
};

// A template point ready to be fed: its tag parsed once.
struct Feed {
    const sim::TemplatePoint* point;
    S7Tag tag;
};

asio::awaitable<void> generate(std::shared_ptr<S7Server> server, std::vector<Feed> feeds, double clock_start,
                               std::shared_ptr<asio::steady_timer> timer) {
    std::mt19937_64 rng(std::random_device{}());
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    const auto origin = std::chrono::steady_clock::now();
    for (long tick = 1;; ++tick) {
        timer->expires_at(origin + std::chrono::seconds(tick));
        auto [ec] = co_await timer->async_wait(asio::experimental::as_tuple(asio::use_awaitable));
        if (ec) co_return;
        const double t = clock_start + std::chrono::duration<double>(std::chrono::steady_clock::now() - origin).count();
        for (const auto& f : feeds) {
            // Awaitables are built apart from co_await: g++ 12 mishandles temporaries inside it.
            if (f.point->is_bool) {
                auto op = server->set_bool(f.tag, sim::bool_at(*f.point, t));
                co_await std::move(op);
            } else {
                const auto value = vantrel::sim_value(f.tag.data_type, sim::value_at(*f.point, t, uniform(rng)));
                if (!value) continue;  // a text-like point has no curve to follow
                auto op = server->set_value(f.tag, *value);
                co_await std::move(op);
            }
        }
    }
}

// Starts the server, feeds it until SIGINT or SIGTERM, then stops it.
asio::awaitable<int> serve(asio::io_context& io, std::vector<S7ServerPoint> points, std::vector<Feed> feeds,
                           SimOptions o) {
    const auto count = points.size();
    ostra::s7::S7ServerOptions options;
    options.bind_address = o.bind;
    auto starting = S7Server::start(std::move(points), o.port, options);
    auto started = co_await std::move(starting);
    if (!started) {
        std::cerr << "Failed to start simulator: " << started.error() << "\n";
        co_return kFailed;
    }
    auto server = *started;
    std::cout << "Simulator listening on " << server->endpoint_text() << " (" << count << " points)" << std::endl;
    asio::signal_set signals(io, SIGINT, SIGTERM);
    auto timer = std::make_shared<asio::steady_timer>(io);
    if (!feeds.empty()) asio::co_spawn(io, generate(server, std::move(feeds), o.clock_start, timer), [](std::exception_ptr) {});
    co_await signals.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    timer->cancel();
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
    std::vector<Feed> feeds;
    if (!o.template_key.empty()) {
        const auto* t = sim::find_template(o.template_key);
        if (!t) {
            std::cerr << "Unknown template '" << o.template_key << "'\n";
            return kUsage;
        }
        auto defs = nlohmann::ordered_json::array();
        for (const auto& p : t->points) defs.push_back({{"address", p.address}, {"data_type", p.data_type}, {"value", p.base}});
        auto parsed = sim::parse_points(defs);
        if (!parsed) {
            std::cerr << parsed.error() << "\n";
            return kUsage;
        }
        for (std::size_t i = 0; i < t->points.size(); ++i) feeds.push_back({&t->points[i], (*parsed)[i].tag});
        points = std::move(*parsed);
    }
    if (!o.points_file.empty()) {
        auto json = read_json_file(o.points_file);
        if (!json) {
            std::cerr << json.error() << "\n";
            return kUsage;
        }
        auto parsed = sim::parse_points(*json);
        if (!parsed) {
            std::cerr << parsed.error() << "\n";
            return kUsage;
        }
        points.insert(points.end(), parsed->begin(), parsed->end());
    }

    asio::io_context io(int(std::max(1u, o.threads)));
    int code = kFailed;
    asio::co_spawn(io, serve(io, std::move(points), std::move(feeds), o), [&](std::exception_ptr e, int result) {
        code = e ? kFailed : result;
        io.stop();  // connection tasks end with the process
    });
    std::vector<std::thread> workers;
    for (unsigned i = 1; i < o.threads; ++i) workers.emplace_back([&] { io.run(); });
    io.run();
    for (auto& w : workers) w.join();
    return code;
}

}  // namespace

void add_sim_command(CLI::App& app, Action& action) {
    auto o = std::make_shared<SimOptions>();
    auto* cmd = app.add_subcommand("sim", "Run the simulated PLC until SIGINT or SIGTERM");
    cmd->add_option("--port", o->port, "TCP port to listen on, 0 for any free one")->capture_default_str();
    cmd->add_option("--bind", o->bind, "Address to listen on")->capture_default_str();
    cmd->add_option("--template", o->template_key, "Feed a template's points once per second")
        ->check(CLI::IsMember({"motor", "process"}));
    cmd->add_option("--points", o->points_file, "JSON array of points: {address, data_type, value}")
        ->check(CLI::ExistingFile);
    cmd->add_option("--clock-start", o->clock_start, "Seconds on the generator's clock at start")
        ->capture_default_str();
    cmd->add_option("--threads", o->threads, "Worker threads serving the connections")
        ->capture_default_str()
        ->check(CLI::Range(1u, 64u));
    cmd->callback([&action, o] { action = [o] { return run(*o); }; });
}

}  // namespace vantrel::cli
