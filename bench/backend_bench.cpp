// What the command layer adds to a read, against the simulator on loopback.
// The same tags are read three ways, in alternating rounds:
//   own loop     the client's coroutine on its own event loop: no thread hand-off,
//                nothing parsed, the values turned into JSON
//   host thread  what a host (the window, the browser mode) would do without the
//                command layer: take the call as JSON text, parse it, hand the
//                read to the client's event loop and get the values back as JSON
//   dispatcher   what the hosts do: parse the call's text, then read_tags through
//                Backend::dispatch_parsed, from the same thread
// Both parse with the hosts' parser (repeated keys kept), so parsing weighs alike.
// The command layer's own cost is dispatcher against host thread ("layer adds").
// Host thread against own loop ("host adds") is parsing the call and the hand-off
// to another thread and back, which every host pays, since a host runs a loop of
// its own; it is printed beside it. Both are medians of the rounds' ratios.
//
// By default every thread runs on one CPU. On a virtual machine the cost of
// waking a thread on another CPU swings by ten times with where the threads
// happen to land, which would decide the comparison; on one CPU each hand-off
// is a plain switch, so the figures compare work. --any-cpu lifts that.
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "ostra/s7/client.hpp"
#include "vantrel/dispatch.hpp"
#include "vantrel/json_text.hpp"

using Clock = std::chrono::steady_clock;
using vantrel::Json;
using ostra::s7::S7Client;
using ostra::s7::S7Tag;

namespace {

vantrel::Outcome call(vantrel::Backend& b, const std::string& cmd, const std::string& args) {
    std::promise<vantrel::Outcome> p;
    auto f = p.get_future();
    b.dispatch(cmd, args, [&p](vantrel::Outcome o) { p.set_value(std::move(o)); });
    return f.get();
}

std::string read_args(int tags) {
    Json list = Json::array();
    for (int i = 0; i < tags; ++i) list.push_back({{"address", "DB1.DBW" + std::to_string(2 * i)}});
    return Json{{"deviceId", "bench"}, {"tags", list}}.dump();
}

double micros_since(Clock::time_point t0) { return std::chrono::duration<double, std::micro>(Clock::now() - t0).count(); }

// The client of the two baselines, connected on an event loop of its own thread.
struct DirectClient {
    asio::io_context io{1};
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
    std::thread runner{[this] { io.run(); }};
    std::shared_ptr<S7Client> client;

    explicit DirectClient(std::uint16_t port) {
        ostra::s7::S7Config cfg;
        cfg.host = "127.0.0.1";
        cfg.port = port;
        auto connected = asio::co_spawn(io, S7Client::connect(cfg), asio::use_future).get();
        if (!connected) std::abort();
        client = std::move(*connected);
    }
    ~DirectClient() {
        asio::co_spawn(io, [c = std::move(client)]() -> asio::awaitable<void> { co_await c->disconnect(); },
                       asio::use_future)
            .get();
        work.reset();
        runner.join();
    }

    asio::awaitable<Json> read_json(std::vector<S7Tag> tags) {
        auto values = co_await client->read(std::move(tags));
        if (!values) std::abort();
        Json out = Json::array();
        for (const auto& v : *values) out.push_back(ostra::s7::to_json_value(v));
        co_return out;
    }

    // Each call timed on the client's own loop.
    std::vector<double> own_loop(const std::vector<S7Tag>& tags, int calls) {
        auto run = [&]() -> asio::awaitable<std::vector<double>> {
            std::vector<double> samples;
            for (int i = 0; i < calls; ++i) {
                const auto t0 = Clock::now();
                co_await read_json(tags);
                samples.push_back(micros_since(t0));
            }
            co_return samples;
        };
        return asio::co_spawn(io, run(), asio::use_future).get();
    }

    // Each call timed from this thread, as a host without the command layer would make it.
    std::vector<double> host_thread(const std::string& args_text, int calls) {
        std::vector<double> samples;
        for (int i = 0; i < calls; ++i) {
            const auto t0 = Clock::now();
            const Json args = *vantrel::parse_json_keeping_duplicates(args_text);
            std::vector<S7Tag> tags;
            for (const auto& t : args["tags"]) tags.push_back(*S7Tag::parse_address(t["address"].get<std::string>()));
            std::promise<Json> p;
            auto f = p.get_future();
            asio::co_spawn(io, read_json(std::move(tags)), [&p](std::exception_ptr, Json out) { p.set_value(std::move(out)); });
            f.get();
            samples.push_back(micros_since(t0));
        }
        return samples;
    }
};

std::vector<double> via_dispatcher(vantrel::Backend& b, const std::string& cmd, const std::string& args_text, int calls) {
    std::vector<double> samples;
    for (int i = 0; i < calls; ++i) {
        const auto t0 = Clock::now();
        std::promise<vantrel::Outcome> p;
        auto f = p.get_future();
        b.dispatch_parsed(cmd, *vantrel::parse_json_keeping_duplicates(args_text),
                          [&p](vantrel::Outcome o) { p.set_value(std::move(o)); });
        if (!f.get()) std::abort();
        samples.push_back(micros_since(t0));
    }
    return samples;
}

double median(std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

void append(std::vector<double>& to, const std::vector<double>& from) { to.insert(to.end(), from.begin(), from.end()); }

void pin_to_one_cpu() {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            sched_setaffinity(0, sizeof one, &one);  // threads started later inherit it
            std::printf("every thread on CPU %d (--any-cpu to lift)\n", cpu);
            return;
        }
}

}  // namespace

int main(int argc, char** argv) {
    int calls = 20000;
    bool any_cpu = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--any-cpu") == 0) any_cpu = true;
        else if (std::strcmp(argv[i], "--help") == 0) {
            std::printf("usage: backend-bench [CALLS] [--any-cpu]\n");
            return 0;
        } else calls = std::max(100, std::atoi(argv[i]));
    }
    if (!any_cpu) pin_to_one_cpu();

    vantrel::Backend backend(nullptr, 2);
    // The simulator gets a runtime of its own, so every way of reading meets the same server.
    vantrel::Backend sim_host(nullptr, 1);
    Json points = Json::array();
    for (int i = 0; i < 100; ++i) points.push_back({{"address", "DB1.DBW" + std::to_string(2 * i)}, {"value", i}});
    auto sim = call(sim_host, "sim_start", Json{{"points", points}, {"port", 0}}.dump());
    if (!sim) {
        std::fprintf(stderr, "%s\n", sim.error().text.c_str());
        return 1;
    }
    const auto port = (*sim)["port"].get<std::uint16_t>();
    auto connected = call(backend, "connect",
                          Json{{"deviceId", "bench"}, {"config", {{"host", "127.0.0.1"}, {"port", port}}}}.dump());
    if (!connected) {
        std::fprintf(stderr, "%s\n", connected.error().text.c_str());
        return 1;
    }
    DirectClient direct(port);

    // Rounds alternate between the ways, and each round's figures are compared
    // with the same round's: a change of load on the machine meets all ways alike.
    constexpr int kRounds = 40;
    const int per_round = std::max(10, calls / kRounds);
    std::printf("read_tags, microseconds per call (median of %d calls each way), simulator on loopback\n",
                per_round * kRounds);
    std::printf("%-5s %10s %12s %11s %12s %14s\n", "tags", "own loop", "host thread", "dispatcher", "layer adds",
                "host adds");
    for (int n : {1, 100}) {
        const std::string args = read_args(n);
        std::vector<S7Tag> tags;
        for (int i = 0; i < n; ++i) tags.push_back(*S7Tag::parse_address("DB1.DBW" + std::to_string(2 * i)));
        direct.own_loop(tags, per_round);  // warm-up
        via_dispatcher(backend, "read_tags", args, per_round);
        std::vector<double> own, host, disp, layer, hand_off;
        for (int r = 0; r < kRounds; ++r) {
            const auto o = direct.own_loop(tags, per_round);
            const auto h = direct.host_thread(args, per_round);
            const auto d = via_dispatcher(backend, "read_tags", args, per_round);
            layer.push_back(median(d) / median(h) - 1);
            hand_off.push_back(median(h) / median(o) - 1);
            append(own, o);
            append(host, h);
            append(disp, d);
        }
        std::printf("%-5d %10.1f %12.1f %11.1f %11.1f%% %13.1f%%\n", n, median(own), median(host), median(disp),
                    median(layer) * 100, median(hand_off) * 100);
    }
    // A command that needs no PLC: the hand-off to a device group and back, and nothing else to speak of.
    std::printf("list_devices through the dispatcher: %.1f us per call\n",
                median(via_dispatcher(backend, "list_devices", "{}", per_round)));
    std::printf("goal: the command layer adds under 10 %% to the read of one tag\n");
    return 0;
}
