// Soak: many clients making mixed reads and writes against the simulator run as
// its own process. Every reply must match its request (the client checks PDU
// references, the soak checks values); nothing may be lost; the simulator's
// memory must stay flat; and it must still answer a new client afterwards.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "ostra/s7/client.hpp"

using namespace ostra::s7;
using Clock = std::chrono::steady_clock;

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the simulator
// inherits this process's environment.
extern char** environ;

namespace {

// Owns the simulator process from start until destruction, so each return from main also stops it.
// A pid of -1 means that there is nothing to stop.
struct Simulator {
    pid_t pid = -1;
    std::uint16_t port = 0;

    // Starts `vantrel-cli sim` on a free loopback port and reads the port from its first line.
    bool start(const std::string& cli) {
        int out[2];
        if (::pipe(out) != 0) return false;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // The child's standard output becomes the write end of the pipe, which is how its first
        // line reaches this process. The read end is of no use to the child and is closed there.
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        // Room beyond the soak's clients: the set-up client's close may still be on its way when they connect.
        std::vector<std::string> args{cli, "sim", "--bind", "127.0.0.1", "--port", "0", "--max-connections", "1000",
                                      "--db-size", "1=65536", "--db-size", "2=2"};
        // These pointers refer to the strings in args, so args must stay unchanged until the spawn
        // call is done. The closing null pointer is required to end the argument list.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = posix_spawn(&pid, cli.c_str(), &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(out[1]);
        if (rc != 0) return false;
        // Read one byte at a time to stop exactly at the newline. The write end was closed above
        // on this side, so a simulator that exits without a line ends the loop with end-of-file
        // instead of blocking it.
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        // Port 0 lets the system choose a free port, so the real number is known only from this
        // line. The last colon is used, and the digits after it are the port.
        const auto colon = line.rfind(':');
        if (line.find("Simulator listening on") != 0 || colon == std::string::npos) {
            std::cerr << "unexpected first line from the simulator: " << line << "\n";
            return false;
        }
        port = static_cast<std::uint16_t>(std::stoul(line.substr(colon + 1)));
        return true;
    }
    long rss_kb() const {
        std::ifstream f("/proc/" + std::to_string(pid) + "/status");
        std::string key;
        // Takes the first word of each line and skips the rest until the resident set size turns
        // up, which Linux gives in kB. Returns -1 if the file cannot be read or has no such line.
        while (f >> key) {
            if (key == "VmRSS:") {
                long kb = 0;
                f >> kb;
                return kb;
            }
            f.ignore(4096, '\n');
        }
        return -1;
    }
    ~Simulator() {
        // The check matters: kill with a pid of -1 would signal every process this user may
        // signal. Waiting afterwards reaps the child, so it does not remain as a zombie.
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
    }
};

S7Tag tag(const std::string& address, std::optional<S7DataType> type = {}) {
    auto t = *S7Tag::parse_address(address);
    if (type) t.data_type = *type;
    return t;
}

// Shared by all client loops, which run on two threads, hence the atomics.
struct Totals {
    std::atomic<long> requests{0}, mismatches{0}, failures{0};
    std::atomic<int> clients_done{0};
};

// One client: alternately writes its own slot and reads it back with a shared constant.
asio::awaitable<void> client_loop(S7Config cfg, int id, int rounds, Totals& totals, std::string& first_error) {
    // The coroutine has its own copy of the configuration, but totals and first_error are
    // references and must outlive it; main keeps both until the io_context has run out of work.
    // Each client gets its own error string, so that one needs no lock.
    auto client = co_await S7Client::connect(cfg);
    if (!client) {
        ++totals.failures;
        if (first_error.empty()) first_error = client.error().display();
        ++totals.clients_done;
        co_return;
    }
    // Every client owns eight bytes of DB1: a double word, a word and one bit in the byte after
    // them. Client 3 uses DBD24, DBW28 and DBX30.3. With 65536 bytes in the block there is room
    // for 8192 such slots.
    const auto base = std::to_string(id * 8);
    const auto dword = tag("DB1.DBD" + base);
    const auto word = tag("DB1.DBW" + std::to_string(id * 8 + 4));
    const auto bit = tag("DB1.DBX" + std::to_string(id * 8 + 6) + "." + std::to_string(id % 8));
    const std::vector<S7Tag> readback{dword, word, bit, tag("DB2.DBW0")};
    // What the slot should hold now. The zeros count from the first round on, when only the double
    // word has been written and the word and the bit are already compared, so the simulator has to
    // start with a zeroed block.
    std::uint32_t last_dword = 0;
    std::uint16_t last_word = 0;
    bool last_bit = false;
    for (int k = 0; k < rounds; ++k) {
        Result<void> w;
        // The three kinds of write take turns, and the read after each one checks all of them, so
        // a write that hits a neighbouring field is noticed. Client 2 writes 0x02000003 in round 3
        // and the word 4 * 7 + 2 = 30 in round 4.
        if (k % 3 == 0) {
            last_dword = (std::uint32_t(id) << 24) | std::uint32_t(k);
            w = co_await (*client)->write(dword, S7Value::dword(last_dword));
        } else if (k % 3 == 1) {
            last_word = static_cast<std::uint16_t>(k * 7 + id);
            w = co_await (*client)->write(word, S7Value::word(last_word));
        } else {
            last_bit = !last_bit;
            w = co_await (*client)->write(bit, S7Value::boolean(last_bit));
        }
        ++totals.requests;
        if (!w) {
            ++totals.failures;
            if (first_error.empty()) first_error = w.error().display();
            // The read is skipped after a failed write, so such a round counts one request instead
            // of two and the total falls short as well.
            continue;
        }
        auto r = co_await (*client)->read(readback);
        ++totals.requests;
        if (!r) {
            ++totals.failures;
            if (first_error.empty()) first_error = r.error().display();
            continue;
        }
        const auto& v = *r;
        // The size is tested first, so the indexes after it are never out of range.
        if (v.size() != 4 || v[0] != S7Value::dword(last_dword) || v[1] != S7Value::word(last_word) ||
            v[2] != S7Value::boolean(last_bit) || v[3] != S7Value::word(0x1234))
            ++totals.mismatches;
    }
    co_await (*client)->disconnect();
    ++totals.clients_done;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: vantrel-soak PATH_TO_VANTREL_CLI [CLIENTS] [ROUNDS]\n";
        return 2;
    }
    const int clients = argc > 2 ? std::stoi(argv[2]) : 64;
    const int rounds = argc > 3 ? std::stoi(argv[3]) : 5000;  // each round is one write and one read
    // Declared before the io_context and therefore destroyed after it: the clients' sockets are
    // gone before the simulator is told to stop.
    Simulator sim;
    if (!sim.start(argv[1])) return 1;

    // The shared constant every client reads along.
    asio::io_context io;
    std::string setup_error;
    const auto constant = tag("DB2.DBW0");
    S7Config sim_cfg;
    sim_cfg.host = "127.0.0.1";
    sim_cfg.port = sim.port;
    // Coroutine lambdas are named so they outlive the coroutines they start.
    auto setup = [&]() -> asio::awaitable<void> {
        auto c = co_await S7Client::connect(sim_cfg);
        if (!c) { setup_error = c.error().display(); co_return; }
        auto w = co_await (*c)->write(constant, S7Value::word(0x1234));
        if (!w) setup_error = w.error().display();
        co_await (*c)->disconnect();
    };
    asio::co_spawn(io, setup(), asio::detached);
    // Returns once the set-up coroutine has finished, so the constant is in place before any
    // client reads it.
    io.run();
    if (!setup_error.empty()) {
        std::cerr << "setup failed: " << setup_error << "\n";
        return 1;
    }
    // A context that has run out of work is stopped, and a further run would return at once
    // without this.
    io.restart();

    Totals totals;
    // Sized once before the clients start and never resized, because each coroutine holds a
    // reference to its own element.
    std::vector<std::string> errors(static_cast<std::size_t>(clients));
    const long rss_start = sim.rss_kb();
    const auto t0 = Clock::now();
    // Spawning only queues the coroutines; they begin when run is called below.
    for (int i = 0; i < clients; ++i)
        asio::co_spawn(io, client_loop(sim_cfg, i, rounds, totals, errors[std::size_t(i)]), asio::detached);
    // Two threads drive the same context, so different clients really do run at the same time.
    std::thread second([&] { io.run(); });
    io.run();
    // The totals are read only after both threads have ended.
    second.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const long rss_end = sim.rss_kb();

    // Afterwards the simulator must still take new clients.
    io.restart();
    bool answers_afterwards = false;
    const std::vector<S7Tag> constant_only{constant};
    auto newcomer = [&]() -> asio::awaitable<void> {
        auto c = co_await S7Client::connect(sim_cfg);
        if (!c) co_return;
        auto r = co_await (*c)->read(constant_only);
        // A failed read ends the expression before the value is touched, and a failed connect
        // leaves the flag false.
        answers_afterwards = r && (*r)[0] == S7Value::word(0x1234);
    };
    asio::co_spawn(io, newcomer(), asio::detached);
    io.run();

    // One write and one read per round: 2 * 64 * 5000 = 640000 with the defaults. The leading 2L
    // makes the whole product a long.
    const long expected = 2L * clients * rounds;
    std::printf("soak: %d clients x %d requests: %ld requests in %.1f s = %.0f requests/s\n", clients, 2 * rounds,
                totals.requests.load(), seconds, double(totals.requests.load()) / seconds);
    std::printf("soak: simulator memory at start %ld kB, at end %ld kB\n", rss_start, rss_end);
    std::printf("soak: failures %ld, value mismatches %ld, new client served afterwards: %s\n", totals.failures.load(),
                totals.mismatches.load(), answers_afterwards ? "yes" : "no");
    // Prints one error only, from the lowest-numbered client that has one, which need not be the
    // earliest in time.
    for (const auto& e : errors)
        if (!e.empty()) {
            std::printf("soak: first error: %s\n", e.c_str());
            break;
        }
    // A leak of even a few bytes per request would show as tens of megabytes here.
    const bool flat = rss_end - rss_start < 32 * 1024;
    // The count of finished clients also catches a loop that ended with an exception, since a
    // detached coroutine drops it silently. The memory limit is 32 MiB of growth, about 52 bytes
    // per request at the default 640000 requests.
    const bool ok = totals.requests == expected && totals.failures == 0 && totals.mismatches == 0 &&
                    totals.clients_done == clients && answers_afterwards && flat;
    std::printf("%d passed, %d failed\n", ok ? 1 : 0, ok ? 0 : 1);
    return ok ? 0 : 1;
}
