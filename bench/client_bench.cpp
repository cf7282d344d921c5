// Read round trip of the S7 client against a minimal responder on loopback,
// next to a minimal blocking client sending the very same frames: the floor.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>
#include <vector>

#include "wire/frames.hpp"
#include "ostra/s7/client.hpp"
#include "raw_socket.hpp"
#include "scripted_peer.hpp"
#include "client/read_plan.hpp"
#include "wire/var_items.hpp"

using namespace ostra::s7;
using Clock = std::chrono::steady_clock;
using wire::Bytes;
using bench_socket::read_frame;
using bench_socket::write_all;

namespace {


// The floor: a thread per connection that answers set-up with PDU 960 and every
// read with as many bytes as each item asks for, from answers kept per request shape.
void minimal_responder(testing_support::PeerConn& c) {
    if (!c.accept_setup(960)) return;
    Bytes frame;
    // Keyed by the item bytes of the request, so an answer is built once per shape and later
    // requests cost little more than a copy. The map belongs to one connection; a new one starts
    // empty.
    std::map<Bytes, Bytes> answers;
    while (c.receive_frame(frame)) {
        // Nineteen bytes come before the items: 4 of TPKT, 3 of COTP, 10 of S7 header, the
        // function code and the item count at index 18. Each item then takes 12 bytes.
        if (frame.size() < 19) break;
        const int n = frame[18];
        Bytes shape(frame.begin() + 19, frame.end());
        auto& a = answers[shape];
        if (a.empty()) {
            std::vector<std::size_t> lengths;
            std::size_t data = 0;
            for (int i = 0; i < n; ++i) {
                const std::uint8_t* item = frame.data() + 19 + 12 * i;
                const std::size_t count = (std::size_t(item[4]) << 8) | item[5];
                // Bytes 4 and 5 of the item hold a big-endian element count. Byte elements take
                // count bytes, code 0x01 takes one byte, and the rest take two bytes per element.
                const std::size_t len = item[3] == wire::kItemTsByte ? count : item[3] == 0x01 ? 1 : 2 * count;
                lengths.push_back(len);
                // Each item has a 4-byte header, and an odd length is padded to even except on the
                // last item. Lengths 1 and 2 give 4+1+1 plus 4+2, 12 bytes.
                data += 4 + len + (len % 2 && i + 1 < n ? 1 : 0);
            }
            wire::ByteWriter w;
            w.u8(0x32).u8(0x03).u16(0).u16(0).u16(2).u16(std::uint16_t(data)).u16(0).u8(0x04).u8(std::uint8_t(n));
            for (int i = 0; i < n; ++i) {
                // The length goes out in bits: a 2-byte word is written as 16.
                w.u8(0xFF).u8(0x04).u16(std::uint16_t(lengths[i] * 8));
                for (std::size_t k = 0; k < lengths[i]; ++k) w.u8(std::uint8_t(k));
                // Must follow the same condition as the sum above, or the data length in the
                // header would not match the bytes sent.
                if (lengths[i] % 2 && i + 1 < n) w.u8(0);
            }
            a = wire::wrap_s7(w.take());
        }
        Bytes reply = a;
        // Bytes 11 and 12 are the S7 reference, 4 bytes into the header that starts at 7. The kept
        // answer has zero there, so each reply takes the reference of its own request.
        reply[11] = frame[11];
        reply[12] = frame[12];
        c.send(reply);
    }
}

struct Figures {
    double median_us, p99_us;
};
// Needs at least one sample. For 10,000 samples the median is index 5,000 and p99 index 9,900 of
// the sorted copy.
Figures figures(std::vector<double> us) {
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 99 / 100)]};
}

// The addresses are two bytes apart, so the words lie end to end without gaps.
std::vector<S7Tag> word_tags(int n) {
    std::vector<S7Tag> t;
    for (int i = 0; i < n; ++i) t.push_back(*S7Tag::parse_address("DB1.DBW" + std::to_string(i * 2)));
    return t;
}

// The frames the client sends for one read of these tags at PDU 960: the merged plan.
std::vector<Bytes> frames_for(const std::vector<S7Tag>& tags) {
    std::vector<wire::ReadUnit> units;
    for (const auto& t : tags) units.push_back(wire::value_unit(t));
    std::vector<Bytes> out;
    // Reference 1 is taken by the setup frame in minimal_client.
    std::uint16_t ref = 2;
    const auto plan = wire::plan_merged_reads(units, 960);
    for (const auto& req : plan->requests) {
        std::vector<wire::VarItem> items;
        for (const auto& p : req) items.push_back(p.item);
        out.push_back(wire::wrap_s7(wire::build_read_var_request(ref++, items)));
    }
    return out;
}

// Handshakes once outside the timing, then sends each frame and waits for its answer before the
// next. A sample covers all frames of one read, so it compares with one read call of the library.
Figures minimal_client(std::uint16_t port, const std::vector<Bytes>& frames, int rounds) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    Bytes frame;
    write_all(fd, wire::build_cotp_cr(0, 1));
    read_frame(fd, frame);
    write_all(fd, wire::wrap_s7(wire::build_s7_setup_comm(1)));
    read_frame(fd, frame);
    std::vector<double> us;
    for (int r = 0; r < rounds; ++r) {
        const auto t0 = Clock::now();
        for (const auto& f : frames) {
            write_all(fd, f);
            read_frame(fd, frame);
        }
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    ::close(fd);
    return figures(us);
}

Figures library_client(std::uint16_t port, const std::vector<S7Tag>& tags, int rounds) {
    asio::io_context io;
    std::vector<double> us;
    S7Config cfg;
    cfg.host = "127.0.0.1";
    cfg.port = port;
    // Setting this variable to anything, even an empty text, runs the client with timeout_ms 0.
    if (std::getenv("NO_DEADLINE")) cfg.timeout_ms = 0;
    auto body = [&]() -> asio::awaitable<void> {
        auto client = *co_await S7Client::connect(cfg);
        for (int r = 0; r < rounds; ++r) {
            const auto t0 = Clock::now();
            auto v = co_await client->read(tags);
            // A failed or short read ends the benchmark, so it cannot pass as a fast sample.
            if (!v || v->size() != tags.size()) std::abort();
            us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
    };
    // Rethrowing lets an exception from the coroutine leave io.run() instead of being lost.
    // Without one, run() returns once the coroutine and its remaining work are done.
    asio::co_spawn(io, body(), [](std::exception_ptr e) { if (e) std::rethrow_exception(e); });
    io.run();
    return figures(us);
}

}  // namespace

int main() {
    testing_support::ScriptedPeer responder(minimal_responder);
    std::printf("S7 client read round trip against a minimal responder on loopback (microseconds)\n");
    std::printf("%6s %9s | %12s %12s | %12s %12s | %7s\n", "tags", "requests", "floor med", "floor p99",
                "client med", "client p99", "ratio");
    for (int n : {1, 20, 200}) {
        const auto tags = word_tags(n);
        const auto frames = frames_for(tags);
        // Fewer rounds for the largest read; the warm-up below takes a tenth of them, 200 or
        // 1,000, and its figures are dropped.
        const int rounds = n == 200 ? 2000 : 10000;
        minimal_client(responder.port(), frames, rounds / 10);  // warm-up
        const auto floor = minimal_client(responder.port(), frames, rounds);
        const auto ours = library_client(responder.port(), tags, rounds);
        std::printf("%6d %9zu | %12.1f %12.1f | %12.1f %12.1f | %6.2fx\n", n, frames.size(), floor.median_us,
                    floor.p99_us, ours.median_us, ours.p99_us, ours.median_us / floor.median_us);
    }
    return 0;
}
