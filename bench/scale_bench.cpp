// A thousand simulated PLCs, each on its own port (250 to a process), polled
// every second by one backend the way a thousand device tabs poll it, each on
// its own schedule. Prints the backend's CPU use as a share of one core and the
// poll latency percentiles; then one PLC stops answering (its process is frozen,
// the connection stays open) and the same figures are taken for the others,
// which should not notice.
//
//     scale-bench [SECONDS per phase, 5] [PLCS, 1000] [POLL MS, 1000]
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "ostra/s7/server.hpp"
#include "vantrel/dispatch.hpp"

using Clock = std::chrono::steady_clock;
using vantrel::Json;
using namespace std::chrono_literals;

namespace {

constexpr int kTagsPerPlc = 20;
constexpr int kPortsPerProcess = 250;
// The goal for the default size.
constexpr double kCpuGoalPercent = 25;
constexpr double kP99GoalMs = 20;

// Runs n simulators in a child process; returns its pid and their ports.
pid_t spawn_plcs(int n, std::vector<std::uint16_t>& ports) {
    int fds[2];
    if (::pipe(fds) != 0) std::exit(1);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        asio::io_context io;
        std::vector<std::shared_ptr<ostra::s7::S7Server>> servers;
        auto start = [&]() -> asio::awaitable<void> {
            for (int i = 0; i < n; ++i) {
                std::vector<ostra::s7::S7ServerPoint> points;
                for (int t = 0; t < kTagsPerPlc; ++t)
                    points.push_back({*ostra::s7::S7Tag::parse_address("DB1.DBW" + std::to_string(2 * t)),
                                      ostra::s7::S7Value::word(std::uint16_t(t))});
                ostra::s7::S7ServerOptions options;
                options.bind_address = "127.0.0.1";
                auto s = co_await ostra::s7::S7Server::start(std::move(points), 0, options);
                if (!s) std::exit(1);
                const std::uint16_t port = (*s)->port();
                if (::write(fds[1], &port, sizeof port) != sizeof port) std::exit(1);
                servers.push_back(*s);
            }
        };
        asio::co_spawn(io, start(), [](std::exception_ptr) {});
        io.run();
        std::_Exit(0);
    }
    ::close(fds[1]);
    for (int i = 0; i < n; ++i) {
        std::uint16_t port = 0;
        if (::read(fds[0], &port, sizeof port) != sizeof port) std::exit(1);
        ports.push_back(port);
    }
    ::close(fds[0]);
    return pid;
}

double cpu_seconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Phase {
    std::vector<double> latencies_ms;  // of the answering PLCs' polls
    int failed = 0;
    double cpu_percent = 0;
};

// Every device polls on its own schedule, spread over the period and never overlapping its own
// previous poll, as tabs opened one after another do.
Phase run_phase(vantrel::Backend& backend, int devices, Clock::duration poll_every, Clock::duration length, int silent) {
    Phase out;
    std::mutex m;
    const Json tags = [] {
        Json t = Json::array();
        for (int i = 0; i < kTagsPerPlc; ++i) t.push_back({{"address", "DB1.DBW" + std::to_string(2 * i)}});
        return t;
    }();
    std::vector<std::string> args;
    for (int d = 0; d < devices; ++d) args.push_back(Json{{"deviceId", "plc" + std::to_string(d)}, {"tags", tags}}.dump());
    std::vector<std::atomic<bool>> busy(devices);
    const double cpu0 = cpu_seconds();
    const auto t0 = Clock::now();
    const auto slot = poll_every / devices;
    for (long i = 0;; ++i) {
        const auto due = t0 + slot * i;
        if (due - t0 >= length) break;
        std::this_thread::sleep_until(due);
        {
            const int d = int(i % devices);
            if (busy[d].exchange(true)) continue;
            const auto started = Clock::now();
            backend.dispatch("read_tags", args[d], [&, d, started](vantrel::Outcome o) {
                const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
                {
                    std::lock_guard lk(m);
                    if (d != silent) {
                        if (o) out.latencies_ms.push_back(ms);
                        else ++out.failed;
                    }
                }
                busy[d] = false;
            });
        }
    }
    // Let the last polls land before the figures are taken.
    for (int d = 0; d < devices; ++d)
        while (busy[d]) std::this_thread::sleep_for(1ms);
    out.cpu_percent = (cpu_seconds() - cpu0) / std::chrono::duration<double>(Clock::now() - t0).count() * 100.0;
    return out;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size())))];
}

void print(const char* name, const Phase& p) {
    std::printf("%-34s %7.1f %% %7zu %6d %8.2f %8.2f %8.2f %8.2f\n", name, p.cpu_percent, p.latencies_ms.size(), p.failed,
                percentile(p.latencies_ms, 0.5), percentile(p.latencies_ms, 0.9), percentile(p.latencies_ms, 0.99),
                p.latencies_ms.empty() ? 0 : *std::max_element(p.latencies_ms.begin(), p.latencies_ms.end()));
}


// Connects every device at once; each failure is printed.
bool connect_all(vantrel::Backend& backend, const std::vector<std::uint16_t>& ports) {
    std::vector<std::promise<vantrel::Outcome>> done(ports.size());
    for (std::size_t d = 0; d < ports.size(); ++d)
        backend.dispatch("connect",
                         Json{{"deviceId", "plc" + std::to_string(d)},
                              {"config", {{"host", "127.0.0.1"}, {"port", ports[d]}, {"timeout_ms", 1000}}}}
                             .dump(),
                         [&p = done[d]](vantrel::Outcome o) { p.set_value(std::move(o)); });
    bool ok = true;
    for (std::size_t d = 0; d < ports.size(); ++d)
        if (auto o = done[d].get_future().get(); !o) {
            std::fprintf(stderr, "connect %zu: %s\n", d, o.error().text.c_str());
            ok = false;
        }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int plcs = argc > 2 ? std::max(2, std::atoi(argv[2])) : 1000;
    const auto poll_every = std::chrono::milliseconds(argc > 3 ? std::max(1, std::atoi(argv[3])) : 1000);
    // Two sockets a PLC in the backend and the simulators together, and the listeners.
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);

    std::vector<std::uint16_t> ports, silent_port;
    std::vector<pid_t> processes;
    for (int left = plcs - 1; left > 0; left -= kPortsPerProcess)
        processes.push_back(spawn_plcs(std::min(left, kPortsPerProcess), ports));
    const pid_t silent_plc = spawn_plcs(1, silent_port);
    ports.push_back(silent_port[0]);
    processes.push_back(silent_plc);
    int code = 0;
    {
        vantrel::Backend backend(nullptr, 2);
        if (!connect_all(backend, ports)) code = 1;
        if (code == 0) {
            std::printf("%d simulated PLCs in %zu processes, %d word tags each, polled every %lld ms by one backend "
                        "(2 threads), %d s per phase\n",
                        plcs, processes.size(), kTagsPerPlc, static_cast<long long>(poll_every.count()), seconds);
            std::printf("%-34s %9s %7s %6s %8s %8s %8s %8s\n", "phase", "cpu", "polls", "failed", "p50 ms", "p90 ms",
                        "p99 ms", "max ms");
            const auto all = run_phase(backend, plcs, poll_every, std::chrono::seconds(seconds), -1);
            print("all answering", all);
            ::kill(silent_plc, SIGSTOP);  // connection open, nothing answered
            const auto one_silent = run_phase(backend, plcs, poll_every, std::chrono::seconds(seconds), plcs - 1);
            print("one silent (others' figures)", one_silent);
            ::kill(silent_plc, SIGCONT);
            const double p99_all = percentile(all.latencies_ms, 0.99), p99_silent = percentile(one_silent.latencies_ms, 0.99);
            // "Nothing" within the noise of a shared machine: no failure, and the tail within a few milliseconds.
            const bool unaffected = one_silent.failed == 0 && all.failed == 0 && p99_silent <= 2 * p99_all + 5;
            std::printf("silent PLC: the others %s (failed %d, p99 %.2f -> %.2f ms)\n",
                        unaffected ? "did not notice" : "NOTICED IT", one_silent.failed, p99_all, p99_silent);
            std::printf("goal: < %.0f %% of one core and p99 < %.0f ms: cpu %.1f %%, p99 %.2f ms: %s\n", kCpuGoalPercent,
                        kP99GoalMs, all.cpu_percent, p99_all,
                        all.cpu_percent < kCpuGoalPercent && p99_all < kP99GoalMs ? "met" : "MISSED");
        }
    }
    for (const pid_t p : processes) ::kill(p, SIGKILL);
    for (const pid_t p : processes) ::waitpid(p, nullptr, 0);
    return code;
}
