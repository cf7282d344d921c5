// read_tags through the command layer's dispatcher next to the same reads made
// directly with the library's client, both against the simulator on loopback.
// The difference is what the command layer adds to a round trip.
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "ostra/s7/client.hpp"
#include "vantrel/dispatch.hpp"

using Clock = std::chrono::steady_clock;
using vantrel::Json;

namespace {

vantrel::Outcome call(vantrel::Backend& b, const std::string& cmd, const std::string& args) {
    std::promise<vantrel::Outcome> p;
    auto f = p.get_future();
    b.dispatch(cmd, args, [&p](vantrel::Outcome o) { p.set_value(std::move(o)); });
    return f.get();
}

Json tag_list(int n) {
    Json tags = Json::array();
    for (int i = 0; i < n; ++i) tags.push_back({{"address", "DB1.DBW" + std::to_string(2 * i)}});
    return tags;
}

// Commands per second through the dispatcher, one call after another as a poll does.
double via_dispatcher(vantrel::Backend& b, const std::string& cmd, const std::string& args, int calls) {
    for (int i = 0; i < calls / 10; ++i) call(b, cmd, args);  // warm-up
    const auto t0 = Clock::now();
    for (int i = 0; i < calls; ++i)
        if (!call(b, cmd, args)) std::abort();
    return calls / std::chrono::duration<double>(Clock::now() - t0).count();
}

double read_via_dispatcher(vantrel::Backend& b, int tags, int calls) {
    return via_dispatcher(b, "read_tags", Json{{"deviceId", "bench"}, {"tags", tag_list(tags)}}.dump(), calls);
}

// The same reads straight through the client: the baseline.
double direct(std::uint16_t port, int tags, int calls) {
    asio::io_context io;
    auto work = asio::make_work_guard(io);
    std::thread runner([&] { io.run(); });
    std::vector<ostra::s7::S7Tag> list;
    for (int i = 0; i < tags; ++i) list.push_back(*ostra::s7::S7Tag::parse_address("DB1.DBW" + std::to_string(2 * i)));
    auto run = [&]() -> asio::awaitable<double> {
        ostra::s7::S7Config cfg;
        cfg.host = "127.0.0.1";
        cfg.port = port;
        auto client = co_await ostra::s7::S7Client::connect(cfg);
        if (!client) std::abort();
        for (int i = 0; i < calls / 10; ++i) co_await (*client)->read(list);
        const auto t0 = Clock::now();
        for (int i = 0; i < calls; ++i) {
            // The command converts every value to JSON; so does the baseline.
            auto values = co_await (*client)->read(list);
            if (!values) std::abort();
            Json out = Json::array();
            for (const auto& v : *values) out.push_back(ostra::s7::to_json_value(v));
        }
        co_return calls / std::chrono::duration<double>(Clock::now() - t0).count();
    };
    const double rate = asio::co_spawn(io, run(), asio::use_future).get();
    work.reset();
    io.stop();
    runner.join();
    return rate;
}

}  // namespace

int main(int argc, char** argv) {
    const int calls = argc > 1 ? std::atoi(argv[1]) : 3000;
    const int workers = argc > 2 ? std::atoi(argv[2]) : 2;
    vantrel::Backend backend(nullptr, static_cast<std::size_t>(workers));
    // The simulator gets a runtime of its own, so both ways of reading meet the same server.
    vantrel::Backend sim_host(nullptr, 1);
    Json points = Json::array();
    for (int i = 0; i < 100; ++i) points.push_back({{"address", "DB1.DBW" + std::to_string(2 * i)}, {"value", i}});
    auto sim = call(sim_host, "sim_start", Json{{"points", points}, {"port", 0}}.dump());
    if (!sim) {
        std::fprintf(stderr, "%s\n", sim.error().c_str());
        return 1;
    }
    const auto port = (*sim)["port"].get<std::uint16_t>();
    auto connected = call(backend, "connect",
                          Json{{"deviceId", "bench"}, {"config", {{"host", "127.0.0.1"}, {"port", port}}}}.dump());
    if (!connected) {
        std::fprintf(stderr, "%s\n", connected.error().c_str());
        return 1;
    }
    std::printf("read_tags round trips per second, best of 5 rounds of %d calls, %d worker threads, simulator on loopback\n",
                calls / 5, workers);
    std::printf("%-6s %14s %14s %10s\n", "tags", "direct", "dispatcher", "added");
    // Rounds alternate between the two ways; the best round of each counts, which
    // keeps other load on the machine from deciding the comparison.
    constexpr int kRounds = 5;
    for (int tags : {1, 100}) {
        double base = 0, cmd = 0;
        for (int r = 0; r < kRounds; ++r) {
            base = std::max(base, direct(port, tags, calls / kRounds));
            cmd = std::max(cmd, read_via_dispatcher(backend, tags, calls / kRounds));
        }
        std::printf("%-6d %12.0f/s %12.0f/s %9.1f%%\n", tags, base, cmd, (base / cmd - 1.0) * 100.0);
    }
    // A command that needs no PLC: what handing a call to the pool and the
    // outcome back costs on this machine, the part of the layer no command avoids.
    double handoff = 0;
    for (int r = 0; r < kRounds; ++r)
        handoff = std::max(handoff, via_dispatcher(backend, "list_devices", "{}", calls / kRounds));
    std::printf("hand-off to the pool and back (list_devices): %.1f us per call\n", 1e6 / handoff);
    std::printf("goal: the command layer adds under 10 %% to the round trip\n");
    return 0;
}
