// A snapshot of 10,000 members in 20 DBs against the simulator on loopback: its
// read requests and time, beside the read plan's lower bound (the members' value
// bytes over what one answer carries) in the same run, at three PDU sizes. The
// requests are counted in a capture of the run; the time is taken without one.
// Goal: at most one read request above the bound per DB.
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "ostra/layout/elementary.hpp"
#include "ostra/layout/project.hpp"
#include "ostra/s7/client.hpp"
#include "ostra/s7/server.hpp"
#include "vantrel/snapshot_link.hpp"
#include "wire/var_items.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace snap = vantrel::snapshot;

constexpr int kBlocks = 20;
constexpr int kMembersPerBlock = 500;

// Twenty DBs of 500 members each: numbers of every size, runs of Bools, a String now and then.
std::string project_source() {
    static const char* const kTypes[] = {"Real", "Int", "DInt", "Bool", "Bool", "Bool", "Byte", "Word", "LReal", "Int"};
    std::string text;
    for (int b = 1; b <= kBlocks; ++b) {
        text += "DATA_BLOCK \"Area" + std::to_string(b) + "\"\n{ S7_Optimized_Access := 'FALSE' }\nVERSION : 0.1\n   STRUCT\n";
        for (int m = 0; m < kMembersPerBlock; ++m) {
            const std::string type = m % 50 == 49 ? "String[16] := 'batch'" : kTypes[m % 10];
            text += "      v" + std::to_string(m) + " : " + type + ";\n";
        }
        text += "   END_STRUCT;\nBEGIN\nEND_DATA_BLOCK\n\n";
    }
    return text;
}

struct Counted {
    std::size_t reads = 0;     // read jobs (ROSCTR 1, function 0x04)
    std::size_t requests = 0;  // every S7 request: jobs and user data (status lists, block information)
};
// What a capture holds from the client, one TCP segment per frame; the set-up is not counted.
Counted count_requests(const std::filesystem::path& file, std::uint16_t server_port) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Counted c;
    for (std::size_t at = 24; at + 16 <= b.size();) {
        const std::size_t len = std::size_t(b[at + 8]) | std::size_t(b[at + 9]) << 8 | std::size_t(b[at + 10]) << 16 |
                                std::size_t(b[at + 11]) << 24;
        const std::size_t p = at + 16;
        at = p + len;
        // Ethernet 14, IPv4 20, TCP 20, then TPKT 4, COTP data 3, the S7 header.
        if (len < 54 + 7 + 11 || at > b.size()) continue;
        const std::uint16_t to_port = std::uint16_t(b[p + 36] << 8 | b[p + 37]);
        const auto* s7 = &b[p + 54 + 7];
        if (to_port != server_port || s7[0] != 0x32) continue;
        if (s7[1] == 0x01 && s7[10] == 0xF0) continue;  // the S7 set-up
        if (s7[1] == 0x01 || s7[1] == 0x07) ++c.requests;
        if (s7[1] == 0x01 && s7[10] == 0x04) ++c.reads;
    }
    return c;
}

}  // namespace

int main() {
    auto project = ostra::layout::build_project(std::vector<ostra::layout::ProjectFile>{{"bench.db", project_source()}},
                                                [] {
                                                    ostra::layout::DbNumbers n;
                                                    for (int b = 1; b <= kBlocks; ++b) n["area" + std::to_string(b)] = std::uint16_t(b);
                                                    return n;
                                                }());
    if (!project) {
        std::fprintf(stderr, "%s\n", project.error().display().c_str());
        return 1;
    }
    auto plan = snap::plan_from_project(*project);
    if (!plan) return 1;
    std::size_t members = 0, value_bytes = 0;
    std::vector<ostra::s7::S7ServerDataBlock> dbs;
    for (const auto& b : project->blocks) {
        members += b.members.size();
        // Bytes that hold a value, each once: eight Bools share one.
        std::set<std::uint32_t> bytes;
        for (const auto& p : b.placed)
            for (std::uint32_t k = 0; k < ostra::layout::elementary_bytes(p.type); ++k) bytes.insert(p.byte + k);
        value_bytes += bytes.size();
        dbs.push_back({*b.number, b.length, b.image});
    }
    std::printf("snapshot of %zu members in %d DBs (%zu value bytes) from the simulator on loopback\n", members, kBlocks,
                value_bytes);
    std::printf("%5s %8s %8s %8s %10s %8s %10s\n", "PDU", "reads", "bound", "over/DB", "all reqs", "ms", "members/s");

    const auto capture = std::filesystem::temp_directory_path() / "vantrel-snapshot-bench.pcap";
    int over_goal = 0;
    asio::io_context io;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        ostra::s7::S7ServerOptions options;
        options.bind_address = "127.0.0.1";
        options.data_blocks = dbs;
        auto server = co_await ostra::s7::S7Server::start({}, 0, options);
        if (!server) {
            std::fprintf(stderr, "simulator: %s\n", server.error().display().c_str());
            co_return;
        }
        for (std::uint16_t pdu : {240, 480, 960}) {
            ostra::s7::S7Config config;
            config.host = "127.0.0.1";
            config.port = (*server)->port();
            config.pdu_size = pdu;
            // Counted run, with a capture.
            auto file = ostra::s7::CaptureFile::create(capture.string());
            if (!file) co_return;
            config.capture = *file;
            auto counted = co_await ostra::s7::S7Client::connect(config);
            if (!counted) co_return;
            auto s = co_await snap::take(**counted, *plan, "bench");
            co_await (*counted)->disconnect();
            counted->reset();
            file->reset();
            config.capture.reset();
            if (!s || s->member_count() != members) {
                std::fprintf(stderr, "snapshot failed\n");
                co_return;
            }
            const auto counted_requests = count_requests(capture, config.port);
            const std::size_t reads = counted_requests.reads;
            // Timed run, without.
            auto client = co_await ostra::s7::S7Client::connect(config);
            if (!client) co_return;
            const std::uint16_t granted = (*client)->pdu_size();
            const auto t0 = Clock::now();
            auto timed = co_await snap::take(**client, *plan, "bench");
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            co_await (*client)->disconnect();
            if (!timed) co_return;
            const std::size_t room = granted - ostra::s7::wire::kReadResponseHead - ostra::s7::wire::kDataItemHead;
            const std::size_t bound = (value_bytes + room - 1) / room;
            const double over = double(reads) - double(bound);
            if (reads > bound + kBlocks) ++over_goal;
            std::printf("%5u %8zu %8zu %8.2f %10zu %8.1f %10.0f\n", unsigned(granted), reads, bound, over / kBlocks,
                        counted_requests.requests, ms, double(members) / (ms / 1000.0));
        }
        co_await (*server)->stop();
    }, asio::detached);
    io.run();
    std::filesystem::remove(capture);
    std::printf("goal (at most one read request above the bound per DB): %s\n", over_goal ? "missed" : "met");
    return 0;
}
