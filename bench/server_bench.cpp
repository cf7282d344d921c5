// Single-tag reads per second served by the simulator to 1, 8 and 64 concurrent
// clients, next to a minimal responder that answers every read with fixed bytes
// (the floor) and, where its npm package is installed, the third-party library's
// server. Every server runs in a child process of its own; one load thread
// drives all connections through epoll, so the client adds as little as it can.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "ostra/s7/server.hpp"
#include "raw_frames.hpp"
#include "raw_socket.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;
using bench_frames::kConnect;
using bench_frames::kRead;
using bench_frames::kSetup;
using bench_socket::read_frame;
using bench_socket::rss_kib;
using bench_socket::write_all;

// For each server, main forks a child, learns its port through a pipe, drives it with 1, 8 and 64
// connections in turn and kills it before the next one starts, so servers never compete. drive
// sets up its connections with blocking frame reads, then counts answers by their length through
// epoll and takes the child's CPU time from /proc. This constant ties the two sides together: the
// minimal responder sends it, and its 27 bytes are the length drive counts by. Its last two bytes,
// 0x04d2, are the 1234 that the simulator's point holds.
const Bytes kReadAnswer = {0x03, 0x00, 0x00, 0x1b, 0x02, 0xf0, 0x80, 0x32, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00,
                           0x02, 0x00, 0x06, 0x00, 0x00, 0x04, 0x01, 0xff, 0x04, 0x00, 0x10, 0x04, 0xd2};


// The address leaves the port at zero, so the kernel picks a free one at bind, and getsockname is
// the way to learn which.
int listen_loopback(std::uint16_t& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 128) != 0) std::exit(1);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

// The floor: a thread per connection answering the set-up and then every frame
// with the same fixed read answer, nothing decoded.
[[noreturn]] void run_minimal_responder(int port_pipe) {
    std::uint16_t port = 0;
    // The socket already listens when the port goes into the pipe, so the parent can connect as
    // soon as it has read it, even before the first accept.
    const int fd = listen_loopback(port);
    (void)!::write(port_pipe, &port, sizeof port);
    for (;;) {
        const int c = ::accept(fd, nullptr, nullptr);
        if (c < 0) continue;
        std::thread([c] {
            int one = 1;
            ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            // Each connection has its own copy of the answer, because two of its bytes are
            // rewritten for each request.
            Bytes frame, answer = kReadAnswer;
            if (!read_frame(c, frame)) return;
            // The client's own connect frame is sent back with one byte changed. read_frame
            // rejects lengths under 7, so index 5 exists.
            frame[5] = 0xd0;
            write_all(c, frame);
            if (!read_frame(c, frame)) return;
            const Bytes setup = {0x03, 0x00, 0x00, 0x1b, 0x02, 0xf0, 0x80, 0x32, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00,
                                 0x08, 0x00, 0x00, 0x00, 0x00, 0xf0, 0x00, 0x00, 0x01, 0x00, 0x01, 0x01, 0xe0};
            write_all(c, setup);
            while (read_frame(c, frame)) {
                // Carries the request's two reference bytes over into the answer; the rest stays
                // fixed.
                answer[11] = frame[11], answer[12] = frame[12];
                if (!write_all(c, answer)) break;
            }
            ::close(c);
        }).detach();
    }
}

asio::awaitable<void> start_simulator(int port_pipe, int threads) {
    // The value must stay 1234: connect_and_set_up looks for its two bytes and rejects a server
    // that answers anything else.
    std::vector<ostra::s7::S7ServerPoint> points = {
        {*ostra::s7::S7Tag::parse_address("DB1.DBW10"), ostra::s7::S7Value::word(1234)}};
    ostra::s7::S7ServerOptions o;
    o.bind_address = "127.0.0.1";
    o.max_connections = 1024;  // the previous figure's clients may still be closing
    o.threads = std::size_t(threads);
    auto starting = ostra::s7::S7Server::start(std::move(points), 0, o);
    auto s = co_await std::move(starting);
    if (!s) std::exit(1);
    const std::uint16_t port = (*s)->port();
    (void)!::write(port_pipe, &port, sizeof port);
    // Holds the server past the end of this coroutine, whose own reference goes away when it
    // returns.
    static auto keep = *s;
}

// The simulator as vantrel-cli runs it: the connections on the server's own threads.
[[noreturn]] void run_simulator(int port_pipe, int threads) {
    asio::io_context io(1);
    asio::co_spawn(io, start_simulator(port_pipe, threads), asio::detached);
    // Without the guard, run() would return once the start coroutine is done, and the process
    // would exit while its clients were still to come.
    auto work = asio::make_work_guard(io);
    io.run();
    std::exit(0);
}

// The third-party server through its Node binding, when tests/interop has it installed.
[[noreturn]] void run_third_party(int port_pipe, const std::string& script) {
    ::dup2(port_pipe, 3);
    ::execlp("node", "node", script.c_str(), static_cast<char*>(nullptr));
    // Reached only when exec fails. Exiting closes the write end of the pipe, so the parent's read
    // ends without a port and the server is listed as not started.
    std::exit(127);
}

// Port 0 marks a child that ended before it reported a port.
struct Child {
    pid_t pid = -1;
    std::uint16_t port = 0;
};

// Runs body in a forked child and waits for the port it writes, two bytes in host order. The
// parent must close its own write end before reading, or the read would hang forever on a child
// that died early.
Child spawn(const std::function<void(int)>& body) {
    int p[2];
    if (::pipe(p) != 0) std::exit(1);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(p[0]);
        body(p[1]);
        // Keeps a body that returns from carrying on into the parent's code.
        std::exit(0);
    }
    ::close(p[1]);
    Child c{pid, 0};
    if (::read(p[0], &c.port, sizeof c.port) != sizeof c.port) c.port = 0;
    ::close(p[0]);
    return c;
}

// The servers have no end of their own, so they are killed; the wait then reaps the child and
// leaves no zombie.
void stop(const Child& c) {
    ::kill(c.pid, SIGKILL);
    ::waitpid(c.pid, nullptr, 0);
}

// Processor time the process has used so far, user and system, in microseconds.
double cpu_us(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The process name stands in parentheses and may itself hold spaces or a closing one, so
    // fields are counted from the last parenthesis. Two characters further on is the state field.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
    double utime = 0, stime = 0;
    fields >> utime >> stime;
    // The kernel counts in clock ticks: at 100 a second, 150 ticks are 1,500,000 us. A short
    // measurement is therefore coarse.
    return (utime + stime) * 1e6 / double(::sysconf(_SC_CLK_TCK));
}


// Returns a connected socket that has passed one checked read, with no answer outstanding, or -1.
int connect_and_set_up(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Bytes frame;
    if (!write_all(fd, kConnect) || !read_frame(fd, frame)) return -1;
    if (!write_all(fd, kSetup) || !read_frame(fd, frame)) return -1;
    // The load loop counts answers by length, so check that this server's answer is the expected one.
    if (!write_all(fd, kRead) || !read_frame(fd, frame)) return -1;
    // The size is compared first, so the last two bytes are looked at only when they exist.
    if (frame.size() != kReadAnswer.size() || frame[25] != 0x04 || frame[26] != 0xd2) return -1;
    return fd;
}

// Keeps one read in flight per connection for the given time; answers per second.
struct Run {
    // All zeros also stands for a failed run, which is then printed as 0.
    double per_second = 0;
    double cpu_us_per_read = 0;  // server processor time per answered read
};

// Each connection sends its next read only after a whole answer, so the load is exactly as many
// reads in flight as there are clients, and a slower server is simply asked less often.
Run drive(pid_t server, std::uint16_t port, int clients, std::chrono::milliseconds warmup,
          std::chrono::milliseconds measure) {
    const int ep = ::epoll_create1(0);
    std::vector<int> fds;
    std::vector<std::size_t> have(std::size_t(clients), 0);
    for (int i = 0; i < clients; ++i) {
        const int fd = connect_and_set_up(port);
        if (fd < 0) return {};
        epoll_event ev{};
        ev.events = EPOLLIN;
        // The event carries the connection's index, which finds both its socket and its count of
        // unclaimed bytes.
        ev.data.u32 = std::uint32_t(i);
        ::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
        fds.push_back(fd);
        write_all(fd, kRead);
    }
    std::uint8_t buf[4096];
    long answered = 0;
    bool counting = false;
    double cpu_start = 0;
    const auto t0 = Clock::now();
    Clock::time_point start;
    epoll_event events[64];
    for (;;) {
        const auto now = Clock::now();
        // The end of the warm-up resets the count, the clock and the CPU reading together, so all
        // three cover the same stretch.
        if (!counting && now - t0 >= warmup) counting = true, answered = 0, start = now, cpu_start = cpu_us(server);
        if (counting && now - start >= measure) break;
        // The timeout brings the loop back to the clock even if no server answer arrives.
        const int n = ::epoll_wait(ep, events, 64, 100);
        for (int k = 0; k < n; ++k) {
            const auto i = events[k].data.u32;
            const auto r = ::recv(fds[i], buf, sizeof buf, 0);
            if (r <= 0) return {};
            // Answers of a fixed length: count whole ones, send the next request after each.
            have[i] += std::size_t(r);
            // Bytes of a partial answer stay in have: after 20 bytes nothing is counted, and 7
            // more complete the 27 and send the next read.
            while (have[i] >= kReadAnswer.size()) {
                have[i] -= kReadAnswer.size();
                ++answered;
                write_all(fds[i], kRead);
            }
        }
    }
    // Uses the time that really passed, since a wait in epoll can run past the planned end.
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = cpu_us(server) - cpu_start;
    for (int fd : fds) ::close(fd);
    ::close(ep);
    if (answered == 0) return {};
    // For example, 40,000 answers in 2 s with 1,000,000 us of CPU give 20,000 reads per second at
    // 25 us each.
    return {double(answered) / seconds, cpu / double(answered)};
}

}  // namespace

int main(int argc, char** argv) {
    const auto measure = std::chrono::milliseconds(argc > 1 ? std::atoi(argv[1]) : 2000);
    const auto warmup = std::chrono::milliseconds(300);
    const int concurrency[] = {1, 8, 64};

    std::string script;
    // Climbs from the working directory one parent at a time. Each step adds 3 characters, so the
    // limit of 40 allows 12 levels up.
    for (std::string dir = "."; dir.size() < 40; dir += "/..") {
        const auto candidate = dir + "/bench/server_bench_snap7.mjs";
        if (std::ifstream(candidate) && std::ifstream(dir + "/tests/interop/node_modules/node-snap7/package.json")) {
            script = candidate;
            break;
        }
    }

    struct Server {
        const char* name;
        std::function<void(int)> body;
    };
    // The floor must stay first, because the closing table divides by row 0.
    std::vector<Server> servers = {
        {"minimal responder (floor)", [](int p) { run_minimal_responder(p); }},
        {"simulator, 1 thread", [](int p) { run_simulator(p, 1); }},
        {"simulator, 2 threads", [](int p) { run_simulator(p, 2); }},
        {"simulator, 8 threads", [](int p) { run_simulator(p, 8); }},
    };
    if (!script.empty()) servers.push_back({"third-party server", [script](int p) { run_third_party(p, script); }});
    else std::printf("third-party server skipped: run `npm ci` in tests/interop first\n");

    std::printf("single-tag reads per second (DB1.DBW10), %lld ms per figure\n", (long long)measure.count());
    std::printf("%-28s %12s %12s %12s   RSS KiB before -> after\n", "server", "1 client", "8 clients", "64 clients");
    std::vector<std::vector<double>> table;
    for (const auto& s : servers) {
        const auto child = spawn(s.body);
        if (child.port == 0) {
            std::printf("%-28s did not start\n", s.name);
            stop(child);
            // An empty row keeps the table's indices in step with servers.
            table.push_back({});
            continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const long rss_before = rss_kib(child.pid);
        std::vector<double> row;
        std::vector<double> cpu;
        for (int c : concurrency) {
            const auto r = drive(child.pid, child.port, c, warmup, measure);
            row.push_back(r.per_second);
            cpu.push_back(r.cpu_us_per_read);
        }
        // Has to come before stop, as the process's status is gone once it has been reaped.
        const long rss_after = rss_kib(child.pid);
        stop(child);
        std::printf("%-28s %12.0f %12.0f %12.0f   %ld -> %ld\n", s.name, row[0], row[1], row[2], rss_before, rss_after);
        std::printf("%-28s %12.1f %12.1f %12.1f   server CPU us per read\n", "", cpu[0], cpu[1], cpu[2]);
        // Also empties the buffer before the next fork: a child inherits unwritten text and would
        // print it again if it left through exit.
        std::fflush(stdout);
        table.push_back(row);
    }
    std::printf("relative to the floor:\n");
    for (std::size_t i = 1; i < servers.size(); ++i) {
        // A server that did not start has no row to compare, and without the floor there is
        // nothing to divide by.
        if (table[i].empty() || table[0].empty()) continue;
        std::printf("%-28s", servers[i].name);
        for (std::size_t k = 0; k < 3; ++k) std::printf(" %11.2fx", table[0][k] > 0 ? table[i][k] / table[0][k] : 0.0);
        std::printf("\n");
    }
    return 0;
}
