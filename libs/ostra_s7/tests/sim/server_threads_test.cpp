// The simulator on threads of its own, with clients on threads of theirs: values
// written while others read are never seen half-done, and the server goes away
// cleanly while connections are still open. Also run under the thread sanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "hex.hpp"
#include "ostra/s7/server.hpp"
#include "runtime.hpp"

namespace ostra::s7 {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing_support::from_hex;
using testing_support::Runtime;

// Byte-transport read and write jobs for n bytes of DB1 from byte offset on, as raw frames.
Bytes db1_job(std::uint8_t function, std::uint16_t offset, const Bytes& data, std::uint16_t n) {
    const std::uint32_t bits = std::uint32_t(offset) * 8;
    const bool write = !data.empty();
    const std::size_t data_len = write ? 4 + data.size() : 0;
    const std::size_t total = 7 + 10 + 14 + data_len;
    Bytes f = {0x03, 0x00, std::uint8_t(total >> 8), std::uint8_t(total), 0x02, 0xf0, 0x80,
               0x32, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x0e, std::uint8_t(data_len >> 8), std::uint8_t(data_len),
               function, 0x01, 0x12, 0x0a, 0x10, 0x02, std::uint8_t(n >> 8), std::uint8_t(n), 0x00, 0x01, 0x84,
               std::uint8_t(bits >> 16), std::uint8_t(bits >> 8), std::uint8_t(bits)};
    if (write) {
        const std::uint16_t len_bits = std::uint16_t(data.size() * 8);
        for (std::uint8_t b : {std::uint8_t(0x00), std::uint8_t(0x04), std::uint8_t(len_bits >> 8), std::uint8_t(len_bits)})
            f.push_back(b);
        for (std::uint8_t b : data) f.push_back(b);
    }
    return f;
}

// A blocking peer on its own thread; every frame it sends waits for its answer.
struct RawPeer {
    asio::io_context io;
    asio::ip::tcp::socket s{io};
    explicit RawPeer(std::uint16_t port) {
        s.connect({asio::ip::make_address("127.0.0.1"), port});
        exchange(from_hex("03 00 00 16 11 e0 00 00 00 01 00 c0 01 0a c1 02 01 00 c2 02 01 01"));
        exchange(from_hex("03 00 00 19 02 f0 80 32 01 00 00 00 00 00 08 00 00 f0 00 00 01 00 01 01 e0"));
    }
    // The answer frame, or empty when the connection ended.
    Bytes exchange(const Bytes& frame) {
        std::error_code ec;
        asio::write(s, asio::buffer(frame), ec);
        Bytes head(4);
        if (!ec) asio::read(s, asio::buffer(head), ec);
        if (ec) return {};
        Bytes rest((std::size_t(head[2]) << 8 | head[3]) - 4);
        asio::read(s, asio::buffer(rest), ec);
        if (ec) return {};
        head.insert(head.end(), rest.begin(), rest.end());
        return head;
    }
    // The n bytes of DB1 at offset, or empty when the read failed.
    Bytes read(std::uint16_t offset, std::uint16_t n) {
        auto answer = exchange(db1_job(0x04, offset, {}, n));
        constexpr std::size_t kDataAt = 25;  // frame heads, S7 header, parameter, item head
        if (answer.size() != kDataAt + n || answer[21] != 0xff) return {};
        return Bytes(answer.begin() + kDataAt, answer.end());
    }
    bool write(std::uint16_t offset, const Bytes& data) {
        auto answer = exchange(db1_job(0x05, offset, data, std::uint16_t(data.size())));
        return !answer.empty() && answer.back() == 0xff;
    }
};

class SimulatorThreads : public ::testing::Test {
protected:
    void start(std::size_t threads) {
        S7ServerOptions o;
        o.bind_address = "127.0.0.1";
        o.threads = threads;
        o.data_blocks = {{1, 512}};
        auto s = rt.run(S7Server::start({}, 0, o));
        ASSERT_TRUE(s.has_value()) << s.error().text();
        server = *s;
    }
    void TearDown() override {
        if (server) rt.run(server->stop());
    }
    Runtime rt;
    std::shared_ptr<S7Server> server;
};

// Each writer fills the range with one byte repeated, a different byte each time; a reader that
// ever sees two different bytes in the range saw a write half-done.
TEST_F(SimulatorThreads, AReaderNeverSeesAWriteHalfDone) {
    enum class Writer { Client, Simulator };
    struct Case {
        const char* name;
        Writer writer;
        std::uint16_t offset;
        std::uint16_t size;
    };
    const Case cases[] = {
        {"a client's 200-byte write", Writer::Client, 0, 200},
        // A String's characters, apart from what the client wrote: the simulator's setters leave that alone.
        {"the simulator's own store of a long String", Writer::Simulator, 242, 254},
    };
    start(2);
    constexpr int kReaders = 3, kReadsEach = 1000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> done{false};
        std::atomic<int> torn{0}, failed{0}, writes{0};
        std::thread writer([&] {
            RawPeer peer(server->port());
            auto tag = *S7Tag::parse_address("DB1.DBB" + std::to_string(c.offset - 2));
            tag.data_type = S7DataType::String;
            auto next = [](char k) { return k == 'z' ? 'a' : char(k + 1); };
            if (c.writer == Writer::Client) {
                for (char k = 'a'; !done; k = next(k), ++writes)
                    if (!peer.write(c.offset, Bytes(c.size, std::uint8_t(k)))) ++failed;
                return;
            }
            // As the signal generator stores: back to back on the caller's loop, as fast as it can.
            rt.run([&]() -> asio::awaitable<void> {
                for (char k = 'a'; !done; k = next(k), ++writes) {
                    const auto value = S7Value::string(std::string(c.size, k));
                    auto store = server->set_value(tag, value);
                    co_await std::move(store);
                }
            }());
        });
        std::vector<std::thread> readers;
        for (int r = 0; r < kReaders; ++r)
            readers.emplace_back([&] {
                RawPeer peer(server->port());
                for (int i = 0; i < kReadsEach; ++i) {
                    const auto bytes = peer.read(c.offset, c.size);
                    if (bytes.empty()) ++failed;
                    else if (std::adjacent_find(bytes.begin(), bytes.end(), std::not_equal_to<>()) != bytes.end()) ++torn;
                }
            });
        for (auto& t : readers) t.join();
        done = true;
        writer.join();
        EXPECT_EQ(torn.load(), 0);
        EXPECT_EQ(failed.load(), 0);
        EXPECT_GT(writes.load(), 0);
    }
}

// Clients spread over the server's threads are all served; releasing the server while they are
// still connected ends their connections and its threads, and nothing of it is used afterwards.
TEST_F(SimulatorThreads, ClientsOnEveryThreadAndReleaseWhileConnected) {
    start(3);
    std::vector<std::unique_ptr<RawPeer>> peers;
    for (int i = 0; i < 6; ++i) peers.push_back(std::make_unique<RawPeer>(server->port()));
    for (std::size_t i = 0; i < peers.size(); ++i) {
        ASSERT_TRUE(peers[i]->write(std::uint16_t(i), Bytes{std::uint8_t(i + 1)}));
        for (auto& other : peers) EXPECT_EQ(other->read(std::uint16_t(i), 1), Bytes{std::uint8_t(i + 1)});
    }
    EXPECT_EQ(server->connection_count(), peers.size());
    rt.run(server->stop());
    server.reset();
    for (auto& p : peers) EXPECT_TRUE(p->read(0, 1).empty());
}

}  // namespace
}  // namespace ostra::s7
