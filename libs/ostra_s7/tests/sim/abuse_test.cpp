// The simulator against peers that connect and then misbehave: each kind is
// held open many times over while a good client keeps reading. The abusers
// must be let go within the limits, and the good client must keep its answers.
// Times are printed as figures, never asserted tightly.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "hex.hpp"
#include "raw_socket.hpp"
#include "ostra/s7/client.hpp"
#include "ostra/s7/server.hpp"
#include "runtime.hpp"

namespace ostra::s7 {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing_support::from_hex;
using testing_support::Runtime;
namespace raw = testing_support::raw;

constexpr std::string_view kConnectionRequest = "03 00 00 16 11 e0 00 00 00 01 00 c0 01 0a c1 02 01 00 c2 02 01 01";
constexpr std::string_view kSetup = "03 00 00 19 02 f0 80 32 01 00 00 00 00 00 08 00 00 f0 00 00 01 00 01 01 e0";

// A plain blocking socket: the abusers must not share anything with the code under test.
class Raw {
public:
    explicit Raw(std::uint16_t port) {
        fd_ = raw::tcp_socket();
        if (!raw::connect_loopback(fd_, port)) close();
    }
    ~Raw() { close(); }
    Raw(const Raw&) = delete;
    Raw(Raw&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}

    void send(std::string_view hex) {
        const auto b = from_hex(hex);
        if (fd_ >= 0) [[maybe_unused]] auto n = raw::send(fd_, b.data(), b.size());
    }
    // Reads one whole answer frame; false when the server closed instead.
    bool answer() {
        std::uint8_t head[4];
        if (!read_exactly(head, 4)) return false;
        std::vector<std::uint8_t> rest(((std::size_t(head[2]) << 8) | head[3]) - 4);
        return read_exactly(rest.data(), rest.size());
    }
    void set_up() {
        send(kConnectionRequest);
        answer();
        send(kSetup);
        answer();
    }
    // Waits up to limit for the server to end the connection; true if it did, with nothing sent first.
    bool closed_silently_within(std::chrono::milliseconds limit) {
        const auto end = Clock::now() + limit;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            if (left.count() <= 0) return false;
            if (!raw::readable_within(fd_, left)) return false;
            char c;
            const auto n = raw::recv(fd_, &c, 1);
            if (n <= 0) return true;
            return false;  // an echo or an answer: not silent
        }
    }
    bool open() const { return fd_ >= 0; }

private:
    bool read_exactly(std::uint8_t* p, std::size_t n) {
        while (n > 0) {
            const auto got = raw::recv(fd_, p, n);
            if (got <= 0) return false;
            p += got;
            n -= std::size_t(got);
        }
        return true;
    }
    void close() {
        if (fd_ >= 0) raw::close(std::exchange(fd_, -1));
    }
    int fd_ = -1;
};

S7Tag tag_at(std::string_view address) { return *S7Tag::parse_address(address); }

struct Abuse {
    std::string_view name;
    std::function<void(Raw&)> act;  // what the peer does before it goes silent
};

const Abuse kAbuses[] = {
    {"connects and says nothing", [](Raw&) {}},
    {"half a TPKT header", [](Raw& r) { r.send("03 00"); }},
    {"connection request, then no setup",
     [](Raw& r) {
         r.send(kConnectionRequest);
         r.answer();
     }},
    {"connection request announcing 64 KiB, 8 bytes sent", [](Raw& r) { r.send("03 00 ff ff 11 e0 00 00"); }},
    {"frame announcing 64 KiB after the setup",
     [](Raw& r) {
         r.set_up();
         r.send("03 00 ff ff 02 f0 80 32 01 00 00");
     }},
    {"frame whose last byte never comes",
     [](Raw& r) {
         r.set_up();
         r.send("03 00 00 1f 02 f0 80 32 01 00 00 01 00 00 0e 00 00 04 01 12 0a 10 02 00 01 00 01 84 00 00");
     }},
};

class Abused : public ::testing::Test {
protected:
    void start(S7ServerOptions o) {
        o.bind_address = "127.0.0.1";
        std::vector<S7ServerPoint> points = {{tag_at("DB1.DBW0"), S7Value::word(4242)}};
        auto s = rt.run(S7Server::start(std::move(points), 0, o));
        ASSERT_TRUE(s.has_value()) << s.error().text();
        server = *s;
        S7Config cfg;
        cfg.host = "127.0.0.1";
        cfg.port = server->port();
        cfg.timeout_ms = 3000;
        auto c = rt.run(S7Client::connect(cfg));
        ASSERT_TRUE(c.has_value()) << c.error().display();
        good = *c;
    }
    // One read by the good client: its round trip, or nullopt when it failed or read wrong.
    std::optional<std::chrono::microseconds> good_read() {
        const auto t0 = Clock::now();
        auto r = rt.run(good->read({tag_at("DB1.DBW0")}));
        if (!r || *r != S7Client::Values{S7Value::word(4242)}) return std::nullopt;
        return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0);
    }
    void TearDown() override {
        good.reset();
        if (server) rt.run(server->stop());
    }

    Runtime rt;
    std::shared_ptr<S7Server> server;
    std::shared_ptr<S7Client> good;
};

TEST_F(Abused, EachKindOfStalledPeerIsLetGoWhileAGoodClientKeepsReading) {
    S7ServerOptions o;
    o.handshake_limit_ms = 300;
    o.frame_limit_ms = 600;
    o.max_connections = 256;
    start(o);
    constexpr int kPeers = 40;
    for (const auto& abuse : kAbuses) {
        SCOPED_TRACE(abuse.name);
        std::vector<Raw> peers;
        for (int i = 0; i < kPeers; ++i) {
            peers.emplace_back(server->port());
            abuse.act(peers.back());
        }
        std::chrono::microseconds worst{0};
        for (int i = 0; i < 20; ++i) {
            auto rtt = good_read();
            ASSERT_TRUE(rtt) << "the good client lost its answer";
            worst = std::max(worst, *rtt);
        }
        const auto t0 = Clock::now();
        int closed = 0;
        for (auto& p : peers) closed += p.closed_silently_within(5s) ? 1 : 0;
        EXPECT_EQ(closed, kPeers);
        std::printf("[ figures ] %-52s all %d closed after %5lld ms; good client's worst read %lld us\n",
                    std::string(abuse.name).c_str(), closed,
                    (long long)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count(),
                    (long long)worst.count());
        EXPECT_TRUE(good_read()) << "the good client outlived the abusers";
    }
}

// Places held by peers that never finished their setup go to fresh clients at once, oldest first;
// once every place is a client's, a new peer is closed at once.
TEST_F(Abused, PastTheConnectionLimitHalfOpenPeersGiveWayAndClientsKeepTheirPlaces) {
    S7ServerOptions o;
    o.max_connections = 4;
    o.handshake_limit_ms = 5000;  // far longer than the test: a place must come free sooner than that
    start(o);  // the good client holds one of the four
    std::vector<Raw> holders;
    holders.emplace_back(server->port());  // says nothing
    holders.emplace_back(server->port());
    holders.back().send("03 00");  // half a header
    holders.emplace_back(server->port());
    holders.back().send(kConnectionRequest);  // confirmed, then no setup
    holders.back().answer();
    std::this_thread::sleep_for(50ms);  // let the accept loop count them

    std::vector<Raw> fresh;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        fresh.emplace_back(server->port());
        fresh.back().set_up();
        fresh.back().send("03 00 00 1f 02 f0 80 32 01 00 00 01 00 00 0e 00 00 04 01 12 0a 10 02 00 02 00 01 84 00 00 00");
        EXPECT_TRUE(fresh.back().answer()) << "a fresh client is served while half-open peers hold the places";
        EXPECT_TRUE(holders[std::size_t(i)].closed_silently_within(1s)) << "the oldest half-open peer gives way";
    }
    EXPECT_TRUE(good_read());
    std::this_thread::sleep_for(50ms);
    Raw refused(server->port());
    EXPECT_TRUE(refused.closed_silently_within(1s)) << "every place is a client's: the fifth is closed, not queued";
    EXPECT_TRUE(good_read());
    fresh.front().send("03 00 00 1f 02 f0 80 32 01 00 00 02 00 00 0e 00 00 04 01 12 0a 10 02 00 02 00 01 84 00 00 00");
    EXPECT_TRUE(fresh.front().answer()) << "the clients keep their places";
}

}  // namespace
}  // namespace ostra::s7
