// Recording 1,000 tags every 100 ms (10,000 values/s) from the simulated PLC on
// loopback, against a plain SQLite insert loop of the same rows in the same run.
//   recorder    the recording path of each poll: the values turned into samples,
//               the trigger, and the batch written as one transaction
//   plain loop  one prepared INSERT per row, one transaction per poll's rows, on the
//               same settings (WAL, synchronous=NORMAL)
// Both are CPU time of the thread doing them. Reading over S7 is printed apart.
// Lost values: polls that did not happen on time plus values missing from the file.
//   record-bench [seconds=10]
#include <sqlite3.h>
#include <time.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ostra/record/recording_reader.hpp"
#include "ostra/record/recording_writer.hpp"
#include "ostra/record/sample_gate.hpp"
#include "ostra/s7/client.hpp"
#include "ostra/s7/server.hpp"
#include "vantrel/sample_values.hpp"

namespace {

// Runs a simulated PLC on its own thread and polls it from a coroutine on the main thread, passing
// each answer through the gate into a batch that the writer stores. When the polling is over, the
// file is read back for its sample count, and only then does the plain insert loop run, with as
// many transactions as there were polls, so the two never compete. The simulator is stopped last,
// through its own io_context, before its thread is joined and the directory removed.
constexpr int kTags = 1000;
constexpr auto kInterval = std::chrono::milliseconds(100);

// Counts the calling thread alone, so a difference means something only if both readings come from
// the same thread. Time spent blocked or waiting adds nothing, and the simulator's thread stays
// out of the figures.
double thread_cpu_s() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// A Real takes 4 bytes, so the tags lie back to back: the last, i = 999, is DB1.DBD3996. The
// TagInfo list in main repeats these addresses in the same order and must change along with them.
std::vector<ostra::s7::S7Tag> bench_tags() {
    std::vector<ostra::s7::S7Tag> tags;
    for (int i = 0; i < kTags; ++i) tags.push_back(*ostra::s7::S7Tag::parse("DB1.DBD" + std::to_string(4 * i), "Real"));
    return tags;
}

// The plain loop: rows of the same shape, one transaction per poll.
double plain_loop_cpu(const std::string& path, int polls) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                     "CREATE TABLE samples(t_ms INTEGER NOT NULL, tag INTEGER NOT NULL, value);"
                     "CREATE INDEX samples_by_time ON samples(t_ms);",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    // The table has to exist before this, since SQLite resolves its name and columns when it
    // prepares the statement.
    sqlite3_prepare_v2(db, "INSERT INTO samples(t_ms, tag, value) VALUES(?, ?, ?)", -1, &insert, nullptr);
    // The clock starts after the schema and the prepare and is read again before the close, so
    // only the transactions are measured.
    const double t0 = thread_cpu_s();
    for (int p = 0; p < polls; ++p) {
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (int i = 0; i < kTags; ++i) {
            // All rows of one poll share a time, 100 ms after the previous poll's: p = 3 gives
            // 1'700'000'000'300.
            sqlite3_bind_int64(insert, 1, 1'700'000'000'000 + p * 100);
            sqlite3_bind_int64(insert, 2, i + 1);
            sqlite3_bind_double(insert, 3, 1450.5 + i);
            sqlite3_step(insert);
            // A stepped statement must be reset before it can take new bindings and run again.
            sqlite3_reset(insert);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    const double cpu = thread_cpu_s() - t0;
    sqlite3_finalize(insert);
    sqlite3_close(db);
    return cpu;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    // The process id in the name keeps runs at the same time out of each other's files.
    const auto dir = std::filesystem::temp_directory_path() / ("vantrel-record-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);

    // The simulated PLC on its own thread, as a separate process would be.
    asio::io_context server_io(1);
    std::vector<ostra::s7::S7ServerPoint> points;
    for (const auto& t : bench_tags()) points.push_back({t, ostra::s7::S7Value::real(1450.5f + float(t.byte_offset))});
    ostra::s7::S7ServerOptions options;
    options.bind_address = "127.0.0.1";
    // Port 0 lets the system choose a free port, which the client's config reads back below.
    auto started = asio::co_spawn(server_io, ostra::s7::S7Server::start(std::move(points), 0, options), asio::use_future);
    // Started after co_spawn, because run() returns at once when the io_context has no work.
    std::thread server_thread([&] { server_io.run(); });
    auto server = started.get();
    if (!server) {
        std::fprintf(stderr, "simulator: %s\n", server.error().text().c_str());
        return 1;
    }

    asio::io_context io(1);
    ostra::s7::S7Config config;
    config.host = "127.0.0.1";
    config.port = (*server)->port();
    config.pdu_size = 960;
    std::vector<ostra::record::TagInfo> infos;
    for (int i = 0; i < kTags; ++i) infos.push_back({"t" + std::to_string(i), "DB1.DBD" + std::to_string(4 * i), "Real", ""});
    const auto path = (dir / "bench.sqlite").string();
    auto writer = ostra::record::RecordingWriter::create(path, {1, "bench", 0}, infos);
    if (!writer) {
        std::fprintf(stderr, "%s\n", writer.error().text.c_str());
        return 1;
    }
    ostra::record::SampleGate gate({}, kTags);
    double record_cpu = 0, read_cpu = 0;
    int polls = 0, late = 0;
    // Captures by reference, which holds because io.run() below returns before any of these locals
    // goes away.
    auto run = [&]() -> asio::awaitable<int> {
        auto client = co_await ostra::s7::S7Client::connect(config);
        if (!client) co_return 1;
        const auto tags = bench_tags();
        asio::steady_timer timer(co_await asio::this_coro::executor);
        auto next = std::chrono::steady_clock::now();
        const auto end = next + std::chrono::seconds(seconds);
        ostra::record::Batch batch;
        while (next < end) {
            // Only the main thread runs this io_context, so both readings around the co_await are
            // of the same thread's clock, and waiting for the PLC costs nothing.
            const double r0 = thread_cpu_s();
            auto items = co_await (*client)->read_items(tags);
            const double r1 = thread_cpu_s();
            read_cpu += r1 - r0;
            // A failed read is not retried or counted as a poll, so it turns up later among the
            // lost values.
            if (items) {
                std::vector<std::optional<ostra::s7::S7Value>> values;
                values.reserve(items->size());
                for (auto& i : *items) values.push_back(std::move(i.value));
                // Samples carry wall-clock time, while the schedule runs on the steady clock,
                // which a clock adjustment cannot move.
                const auto t = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch()).count();
                batch.clear();
                gate.poll(t, vantrel::to_samples(values), batch.samples);
                if (!writer->write(batch)) co_return 1;
                record_cpu += thread_cpu_s() - r1;
                ++polls;
            }
            // Stepping from the planned time, not from now, keeps delays from adding up. Slots
            // already a whole interval behind are dropped and counted: if the poll due at 0 ends
            // at 250 ms, the slot at 100 is skipped and the one at 200 runs at once.
            next += kInterval;
            while (next + kInterval <= std::chrono::steady_clock::now()) next += kInterval, ++late;
            timer.expires_at(next);
            co_await timer.async_wait(asio::use_awaitable);
        }
        co_await (*client)->disconnect();
        co_return 0;
    };
    auto done = asio::co_spawn(io, run(), asio::use_future);
    io.run();
    if (done.get() != 0) {
        std::fprintf(stderr, "the recording failed\n");
        return 1;
    }
    auto reader = ostra::record::RecordingReader::open(path);
    const auto in_file = reader ? reader->summary()->samples : 0;
    const auto expected_polls = seconds * 1000 / int(kInterval.count());
    // Missed polls at 1,000 values each, plus values polled but not found in the file: 98 polls of
    // 100 with 97,990 samples stored gives 2,000 + 10. A reader that fails to open counts as an
    // empty file.
    const auto lost = std::uint64_t(expected_polls - polls) * kTags + (std::uint64_t(polls) * kTags - in_file);

    // Given the polls that took place, not the expected number, so the ratio compares equal
    // numbers of transactions.
    const double plain_cpu = plain_loop_cpu((dir / "plain.sqlite").string(), polls);
    std::printf("record-bench: %d tags every %lld ms for %d s\n", kTags, (long long)kInterval.count(), seconds);
    std::printf("  polls %d of %d (%d late), values in the file %llu, lost values %llu\n", polls, expected_polls, late,
                (unsigned long long)in_file, (unsigned long long)lost);
    std::printf("  values/s %.0f\n", double(in_file) / seconds);
    std::printf("  recorder CPU %.3f s, plain insert loop %.3f s, ratio %.2f (goal: 1.5 or less)\n", record_cpu, plain_cpu,
                plain_cpu > 0 ? record_cpu / plain_cpu : 0.0);
    std::printf("  reading over S7 CPU %.3f s (%.1f%% of one core)\n", read_cpu, 100 * read_cpu / seconds);

    // The server thread is still running server_io, so get() can wait for the stop to finish.
    // Stopping the io_context first would leave this coroutine unrun and the wait endless.
    asio::co_spawn(server_io, [s = *server]() -> asio::awaitable<void> { co_await s->stop(); }, asio::use_future).get();
    server_io.stop();
    server_thread.join();
    std::filesystem::remove_all(dir);
    return 0;
}
