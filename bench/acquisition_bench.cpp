// Many simulated PLCs acquired by one backend opened on a workspace, as a headless
// `serve --workspace` does: every device connects, records and publishes its 100
// tags on change at a 1 s poll while about a tenth of the values change each
// second. Prints the backend process's CPU (the simulator runs in a process of its
// own), the polls' lateness (p50, p99) and the values lost (polls missed, messages
// dropped by the publishers). The changes are written by this process too.
//   acquisition-bench [devices=1000] [seconds=30]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mosquitto_broker.hpp"
#include "vantrel/dispatch.hpp"
#include "vantrel/workspace.hpp"

// main sets the stage in order: it writes the points file, spawns the simulator, reads the port
// from its output, then opens a workspace document naming that port for every device. While the
// backend polls, a changer thread writes values through the same backend, and a sink collects the
// lateness of each poll. CPU and wall time are taken as differences around the measuring window;
// the counters are queried after it. Both main and the changer go through a helper that turns the
// callback-style dispatch into a blocking call.
extern char** environ;
using vantrel::Json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Shared between the backend, which calls emit, and main, which opens and closes the window with
// measuring and copies late out under m.
class Lateness : public vantrel::EventSink {
public:
    // Events outside the window return before the lock is taken, so the warm-up leaves no samples.
    void emit(std::string_view event, const Json& p) override {
        if (event != "device-values" || !measuring) return;
        std::lock_guard lk(m);
        late.push_back(p["late_ms"].get<std::int64_t>());
    }
    std::atomic<bool> measuring{false};
    std::mutex m;
    std::vector<std::int64_t> late;
};

// The callback holds a reference to the promise on this stack, which works because get() waits for
// the result. A call from the thread that must deliver the callback would wait for itself.
vantrel::Outcome call(vantrel::Backend& b, std::string_view cmd, const Json& args) {
    std::promise<vantrel::Outcome> p;
    auto f = p.get_future();
    b.dispatch(cmd, args.dump(), [&p](vantrel::Outcome o) { p.set_value(std::move(o)); });
    return f.get();
}

// User plus system time of all threads of this process; RUSAGE_SELF leaves out child processes.
// Only the difference of two readings is used.
double cpu_seconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    // Seconds and microseconds are summed apart: 2.4 s user and 0.7 s system give 2 + 1100000 /
    // 1e6 = 3.1.
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    const int devices = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 30;
    // mkdtemp fills in the X's in place, so this must be a writable array, and the path is valid
    // only after the call.
    char tmpl[] = "/tmp/vantrel-acq-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    const fs::path dir = tmpl;
    ::setenv("XDG_DATA_HOME", tmpl, 1);
    // Three views of the same 100 values: the simulator's points, the devices' tags, and the names
    // that record and publish select by. Entry 7 is tag "t7" at DB1.DBD28, since a Real takes four
    // bytes.
    Json points = Json::array(), tags = Json::array(), names = Json::array();
    for (int i = 0; i < 100; ++i) {
        const auto address = "DB1.DBD" + std::to_string(i * 4);
        points.push_back({{"address", address}, {"data_type", "Real"}, {"value", i}});
        tags.push_back({{"id", std::to_string(i)}, {"name", "t" + std::to_string(i)}, {"address", address}, {"data_type", "Real"}});
        names.push_back("t" + std::to_string(i));
    }
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // simulator is spawned.
    std::ofstream(dir / "points.json") << points.dump();

    // The simulator in a process of its own, so its CPU is not counted.
    const auto out = (dir / "sim.out").string();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Port 0 lets the system choose a free port, which is read back below. The ten spare
    // connections leave room for the changer's own.
    std::vector<std::string> args{VANTREL_CLI, "sim", "--points", (dir / "points.json").string(), "--port", "0",
                                  "--bind", "127.0.0.1", "--max-connections", std::to_string(devices + 10)};
    std::vector<char*> argv_sim;
    // These pointers refer into args, which must stay unchanged until the spawn.
    for (auto& a : args) argv_sim.push_back(a.data());
    argv_sim.push_back(nullptr);
    pid_t sim = -1;
    if (::posix_spawn(&sim, VANTREL_CLI, &fa, nullptr, argv_sim.data(), environ) != 0) return 1;
    int port = 0;
    // Waits up to about 5 s, rereading the whole output each time.
    for (int i = 0; i < 100 && port == 0; ++i) {
        std::this_thread::sleep_for(50ms);
        std::stringstream text;
        text << std::ifstream(out).rdbuf();
        const auto line = text.str();
        if (auto at = line.find("127.0.0.1:"); at != std::string::npos && line.find(' ', at) != std::string::npos)
            port = std::atoi(line.c_str() + at + 10);
    }
    if (port == 0) return std::fprintf(stderr, "the simulator did not start\n"), 1;

    // Stays null when the broker is not installed or does not start; the run then goes on without
    // publishing.
    std::unique_ptr<testing_support::MosquittoBroker> broker;
    if (testing_support::MosquittoBroker::installed()) {
        broker = std::make_unique<testing_support::MosquittoBroker>();
        if (!broker->start()) broker.reset();
    }
    Json list = Json::array();
    for (int d = 0; d < devices; ++d) {
        Json dev = {{"id", "plc" + std::to_string(d)}, {"label", "plc " + std::to_string(d)}, {"host", "127.0.0.1"},
                    {"port", unsigned(port)}, {"rack", 0u}, {"slot", 1u}, {"tags", tags}, {"connect", true},
                    {"record", {{"tags", names}, {"interval_ms", 1000u}, {"on_change", true}}}};
        if (broker) dev["publish"] = {{"broker", broker->url()}, {"tags", names}, {"interval_ms", 1000u}, {"on_change", true}};
        list.push_back(std::move(dev));
    }
    auto doc = vantrel::normalize_workspace(Json{{"format", "vantrel-workspace"}, {"version", 2}, {"devices", list}});
    if (!doc) return std::fprintf(stderr, "%s\n", doc.error().text.c_str()), 1;

    auto lateness = std::make_shared<Lateness>();
    {
        vantrel::Backend backend(lateness, 2);
        std::promise<std::size_t> opened;
        // Trouble is printed but does not end the run. The wait below keeps the captured promise
        // alive until the callback has set it.
        backend.open_workspace(*doc, dir / "ws.json", [&](std::vector<std::string> trouble) {
            for (const auto& t : trouble) std::fprintf(stderr, "%s\n", t.c_str());
            opened.set_value(trouble.size());
        });
        opened.get_future().wait();
        // One tag of each device in a view: its events carry every poll's lateness.
        auto view = [&] {
            // Just one tag per device, because the expected poll count below assumes one event per
            // device per second.
            for (int d = 0; d < devices; ++d)
                call(backend, "subscribe_tags", {{"deviceId", "plc" + std::to_string(d)}, {"viewId", "bench"},
                                                 {"tags", Json::array({tags[0]})}, {"intervalMs", 1000}});
        };
        view();
        // About a tenth of the values change each second.
        call(backend, "connect", {{"deviceId", "changer"}, {"config", {{"host", "127.0.0.1"}, {"port", unsigned(port)}}}});
        std::atomic<bool> changing{true};
        std::thread changer([&] {
            // The fixed seed repeats the same sequence of addresses in every run.
            std::minstd_rand gen(7);
            for (int n = 0; changing; ++n) {
                // Ten draws out of 100 addresses, repeats possible, so at most a tenth change per
                // round. The writes go to the port that all devices poll.
                for (int k = 0; k < 10; ++k)
                    call(backend, "write_tag", {{"deviceId", "changer"}, {"address", "DB1.DBD" + std::to_string((gen() % 100) * 4)},
                                                {"dataType", "Real"}, {"value", n + k}});
                std::this_thread::sleep_for(1s);
            }
        });
        // Lets the start-up load settle before the window opens.
        std::this_thread::sleep_for(10s);
        view();
        lateness->measuring = true;
        const auto cpu0 = cpu_seconds();
        const auto t0 = Clock::now();
        // Runs in whole steps of 5 s, so 12 requested seconds become 15; the figures therefore use
        // the measured wall time.
        for (int s = 0; s < seconds; s += 5) {
            std::this_thread::sleep_for(5s);
            view();
        }
        // Read before the status queries and the join, so neither is charged to the window.
        const auto cpu = cpu_seconds() - cpu0;
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        lateness->measuring = false;
        changing = false;
        // The flag is checked once per round, so this can wait out the changer's 1 s sleep.
        changer.join();
        std::uint64_t dropped = 0, queued = 0, sent = 0, samples = 0, in_flight = 0, unconnected = 0;
        if (broker) {
            const auto all = call(backend, "publish_status", Json::object());
            if (all)
                for (const auto& [id, st] : all->items()) {
                    dropped += st["dropped"].get<std::uint64_t>();
                    queued += st["queued"].get<std::uint64_t>();
                    sent += st["sent"].get<std::uint64_t>();
                    in_flight += st["inFlight"].get<std::uint64_t>();
                    if (!st["connected"].get<bool>()) ++unconnected;
                }
        }
        if (const auto recs = call(backend, "record_status", Json::object()); recs)
            for (const auto& r : *recs) samples += r["samples"].get<std::uint64_t>();
        std::vector<std::int64_t> late;
        {
            // An emit that passed the measuring check before it was cleared may still be
            // appending.
            std::lock_guard lk(lateness->m);
            late = lateness->late;
        }
        std::sort(late.begin(), late.end());
        // Needs sorted input. With 150 samples p50 is index 75 and p99 index 148; the min keeps
        // the index in range, and no samples give 0.
        const auto pct = [&](double p) { return late.empty() ? 0 : late[std::min(late.size() - 1, std::size_t(p * late.size()))]; };
        // One poll per device per second: 1000 devices over 30 s make 30000, so 29400 events print
        // as 2 % missed. A surplus is clamped to zero.
        const double expected = double(devices) * wall;
        std::printf("%d PLCs x 100 tags at 1 s, recorded%s on change, %.0f s\n", devices, broker ? " and published" : "", wall);
        std::printf("  CPU %.1f %% of one core (goal: under 50 %%)\n", 100.0 * cpu / wall);
        std::printf("  poll lateness p50 %lld ms, p99 %lld ms (goal: p99 under 50 ms)\n", (long long)pct(0.5), (long long)pct(0.99));
        std::printf("  polls %zu of about %.0f (%.1f %% missed); samples recorded %llu; published %llu, queued %llu, dropped %llu\n",
                    late.size(), expected, expected > 0 ? 100.0 * std::max(0.0, expected - double(late.size())) / expected : 0.0,
                    (unsigned long long)samples, (unsigned long long)sent, (unsigned long long)queued, (unsigned long long)dropped);
        if (broker)
            std::printf("  publishers: %llu messages in flight, %llu of %d not connected to the broker\n",
                        (unsigned long long)in_flight, (unsigned long long)unconnected, devices);
        // Sessions close while the simulator and any broker still run; the backend is destroyed at
        // the end of this scope, before the simulator is stopped.
        backend.close_sessions();
    }
    ::kill(sim, SIGTERM);
    ::waitpid(sim, nullptr, 0);
    // The backend is gone and the simulator has been waited for, so neither still writes here.
    fs::remove_all(dir);
    return 0;
}
