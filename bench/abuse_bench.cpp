// The simulator under 2,000 peers that set up, announce a 64 KiB frame, send a
// few bytes of it and go silent. Prints how long until the simulator has let
// them all go, its resident memory before, at the peak and after, and a good
// client's read round trip during the abuse against the same client idle.
// The simulator runs in a child process so its memory is its own.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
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

// A TPKT header whose length field, 0xffff, promises 65,535 bytes in all, followed by just eight
// more bytes. The receiver is left waiting for the other 65,523.
const Bytes kHalfFrame = {0x03, 0x00, 0xff, 0xff, 0x02, 0xf0, 0x80, 0x32, 0x01, 0x00, 0x00, 0x00};


// Sending to a peer that has already closed is expected here, so the result is dropped, and
// MSG_NOSIGNAL keeps SIGPIPE from ending the benchmark.
void send_all(int fd, const Bytes& b) { (void)!::send(fd, b.data(), b.size(), MSG_NOSIGNAL); }

// Returns a connected blocking socket that the caller must close, or -1 when the connection fails.
int connect_to(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    // Without this, small frames sent back to back could be held until the earlier ones are
    // acknowledged, which would distort the timings.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}


// Body of the forked child. It listens on a port the system picks, reports the number through the
// pipe, and then serves on two threads until the parent kills it.
[[noreturn]] void run_simulator(int port_pipe, std::size_t max_connections) {
    asio::io_context io(2);
    asio::co_spawn(
        io,
        [port_pipe, max_connections]() -> asio::awaitable<void> {
            std::vector<ostra::s7::S7ServerPoint> points = {
                {*ostra::s7::S7Tag::parse_address("DB1.DBW10"), ostra::s7::S7Value::word(1234)}};
            ostra::s7::S7ServerOptions o;
            o.bind_address = "127.0.0.1";
            o.max_connections = max_connections;
            auto starting = ostra::s7::S7Server::start(std::move(points), 0, o);
            auto s = co_await std::move(starting);
            // Exiting closes the pipe's write end, so the waiting parent reads end of file and
            // gives up too.
            if (!s) std::exit(1);
            const std::uint16_t port = (*s)->port();
            (void)!::write(port_pipe, &port, sizeof port);
            // The coroutine ends right after this line and its locals go with it; the static copy
            // keeps a handle to the server until the process exits.
            static auto keep = *s;
        },
        asio::detached);
    std::thread second([&] { io.run(); });
    io.run();
    second.join();
    std::exit(0);
}

// Good-client round trips in microseconds over the given time.
std::vector<long> good_reads(int fd, std::chrono::milliseconds span) {
    // One request is in flight at a time. If the connection is lost the loop stops early, so the
    // result may hold few samples or none.
    std::vector<long> us;
    Bytes frame;
    const auto end = Clock::now() + span;
    while (Clock::now() < end) {
        const auto t0 = Clock::now();
        send_all(fd, kRead);
        if (!read_frame(fd, frame)) break;
        us.push_back(long(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count()));
        // The pause makes this a light probe and not a load of its own: at most about 400 reads in
        // two seconds.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // pct picks by index and relies on this order.
    std::sort(us.begin(), us.end());
    return us;
}

// Expects sorted input. With 200 samples, p 0.5 picks index 100; the min keeps p 1.0 on the last
// element, and -1 stands for no samples.
long pct(const std::vector<long>& v, double p) {
    if (v.empty()) return -1;
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size())))];
}

// Runs one simulator through four phases in a fixed order: idle reads as the baseline, reads with
// the abusers connected, waiting for them to be closed, then reads afterwards. The same good
// connection is used throughout, so its figures can be compared.
void scenario(const char* name, std::size_t max_connections, int abusers) {
    int p[2];
    if (::pipe(p) != 0) std::exit(1);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(p[0]);
        // Never returns, so the child cannot fall through into the parent's code below.
        run_simulator(p[1], max_connections);
    }
    ::close(p[1]);
    std::uint16_t port = 0;
    // Blocks until the child is listening. The parent has closed its own write end, so a child
    // that dies first gives end of file here and not a hang.
    if (::read(p[0], &port, sizeof port) != sizeof port) std::exit(1);
    ::close(p[0]);

    // Connected before the abusers, so it already has its place when they fill the connection
    // limit.
    const int good = connect_to(port);
    Bytes frame;
    send_all(good, kConnect);
    read_frame(good, frame);
    send_all(good, kSetup);
    read_frame(good, frame);
    const auto idle = good_reads(good, std::chrono::milliseconds(1000));
    const long rss_idle = rss_kib(pid);

    // Each abuser sends its connection request and setup at once, then half a frame, without
    // waiting: the simulator reads them in order, and the peer never reads an answer.
    const auto t0 = Clock::now();
    std::vector<int> fds;
    for (int i = 0; i < abusers; ++i) {
        const int fd = connect_to(port);
        if (fd < 0) continue;
        send_all(fd, kConnect);
        send_all(fd, kSetup);
        send_all(fd, kHalfFrame);
        fds.push_back(fd);
    }
    const auto busy = good_reads(good, std::chrono::milliseconds(2000));
    long rss_peak = rss_kib(pid);

    // Wait for the simulator to close every abuser (end of stream or reset).
    std::vector<pollfd> pfds;
    for (int fd : fds) pfds.push_back({fd, POLLIN, 0});
    std::size_t open = pfds.size();
    std::vector<bool> done(pfds.size(), false);
    // The clock started before the abusers connected, so the time printed includes their
    // connecting and the two-second read run above. After 30 seconds the rest are reported as
    // still open.
    while (open > 0 && Clock::now() - t0 < std::chrono::seconds(30)) {
        ::poll(pfds.data(), pfds.size(), 200);
        rss_peak = std::max(rss_peak, rss_kib(pid));
        for (std::size_t i = 0; i < pfds.size(); ++i) {
            if (done[i] || !(pfds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            ssize_t n;
            // Answers to the setup frames may be queued ahead of the end of stream, so they are
            // read and thrown away first.
            while ((n = ::recv(pfds[i].fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
            }
            // Zero is an orderly close and an error such as a reset counts as closed too; EAGAIN
            // means the connection is still open.
            if (n == 0 || (n < 0 && errno != EAGAIN)) {
                done[i] = true;
                // poll skips negative descriptors. Descriptor 7 becomes -8, and the extra -1 makes
                // even 0 negative; fds keeps the real numbers for closing.
                pfds[i].fd = -pfds[i].fd - 1;  // no longer polled
                --open;
            }
        }
    }
    const auto all_closed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    for (int fd : fds) ::close(fd);
    // Gives the simulator time to clean up before the last reads and memory figure.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto after = good_reads(good, std::chrono::milliseconds(500));
    const long rss_after = rss_kib(pid);

    std::printf("%s\n", name);
    std::printf("  %d abusers: %zu still open after %lld ms%s\n", abusers, open, (long long)all_closed_ms,
                open == 0 ? " (all closed by the simulator)" : "");
    std::printf("  simulator RSS KiB: idle %ld, peak %ld, after %ld\n", rss_idle, rss_peak, rss_after);
    std::printf("  good client read us: idle p50 %ld p99 %ld | under abuse p50 %ld p99 %ld (%zu reads) | after p50 %ld\n",
                pct(idle, 0.5), pct(idle, 0.99), pct(busy, 0.5), pct(busy, 0.99), busy.size(), pct(after, 0.5));
    if (!idle.empty() && !busy.empty())
        std::printf("  under abuse / idle, p99: %.2f\n", double(pct(busy, 0.99)) / double(pct(idle, 0.99)));
    ::close(good);
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

}  // namespace

int main() {
    // Each abuser costs a descriptor here and another in the simulator if accepted. The soft limit
    // is set before the first fork because the child inherits it.
    rlimit nofile{};
    ::getrlimit(RLIMIT_NOFILE, &nofile);
    nofile.rlim_cur = std::min<rlim_t>(nofile.rlim_max, 8192);
    ::setrlimit(RLIMIT_NOFILE, &nofile);
    std::printf("2,000 peers that set up, announce a 64 KiB frame, send 8 bytes of it and go silent\n");
    scenario("default connection limit (64): the rest are refused at once, the held ones let go at the frame limit",
             ostra::s7::S7ServerOptions{}.max_connections, 2000);
    scenario("limit raised to 4,096: every abuser is held until its frame limit", 4096, 2000);
    return 0;
}
