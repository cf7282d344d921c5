// A malformed header between the client and the simulator: the link ends at once, and the
// connection made after it reads from a clean stream.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ostra/s7/client.hpp"
#include "ostra/s7/server.hpp"
#include "runtime.hpp"
#include "scripted_peer.hpp"

namespace ostra::s7 {
namespace {

using testing_support::Bytes;
using testing_support::PeerConn;
using testing_support::Runtime;
using testing_support::ScriptedPeer;
namespace raw = testing_support::raw;

// Forwards each client to the simulator; the server's frame number `corrupt_frame` on the
// first connection gets a TPKT length of 2, shorter than the header itself.
class CorruptingProxy {
public:
    CorruptingProxy(std::uint16_t target, int corrupt_frame)
        : peer_([this, target, corrupt_frame](PeerConn& client) {
              const bool corrupt = ++connections_ == 1;
              const int up = raw::tcp_socket();
              if (!raw::connect_loopback(up, target)) {
                  raw::close(up);
                  return;
              }
              std::thread upward([&] {
                  std::uint8_t b[4096];
                  for (long n; (n = raw::recv(client.fd(), b, sizeof b)) > 0;)
                      if (raw::send(up, b, std::size_t(n)) <= 0) break;
                  raw::shutdown_both(up);
              });
              PeerConn server(up);
              Bytes frame;
              for (int i = 0; server.receive_frame(frame); ++i) {
                  if (corrupt && i == corrupt_frame) frame[2] = 0, frame[3] = 2;
                  client.send(frame);
              }
              client.close();
              upward.join();
              raw::close(up);
          }) {}
    std::uint16_t port() const { return peer_.port(); }

private:
    std::atomic<int> connections_{0};
    ScriptedPeer peer_;
};

TEST(MalformedAnswer, DropsTheLinkAtOnceAndTheNextConnectionReadsClean) {
    Runtime rt;
    S7ServerOptions options;
    options.bind_address = "127.0.0.1";
    auto word = S7Tag::parse_address("DB1.DBW2");
    ASSERT_TRUE(word);
    auto server = rt.run(S7Server::start({{*word, S7Value::word(4321)}}, 0, options));
    ASSERT_TRUE(server) << server.error().text();
    // Frames from the simulator: connection confirm, set-up answer, then the first read's answer.
    CorruptingProxy proxy((*server)->port(), 2);

    S7Config cfg;
    cfg.host = "127.0.0.1";
    cfg.port = proxy.port();
    cfg.timeout_ms = 3000;
    auto client = rt.run(S7Client::connect(cfg));
    ASSERT_TRUE(client) << client.error().display();
    std::optional<ProtocolError> lost;
    (*client)->on_link_lost([&](ProtocolError why) { lost = why; });

    auto first = rt.run((*client)->read({*word}));
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().cause(), protocol::Cause::Protocol);
    EXPECT_EQ(first.error().display(), "Read failed: malformed TPKT header: its length 2 is shorter than the header");
    // Dropped by that read itself, not by one after it that misreads the rest of the stream.
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->cause(), protocol::Cause::Protocol);
    EXPECT_FALSE((*client)->connected());

    auto again = rt.run(S7Client::connect(cfg));
    ASSERT_TRUE(again) << again.error().display();
    auto values = rt.run((*again)->read({*word}));
    ASSERT_TRUE(values) << values.error().display();
    EXPECT_EQ(values->at(0), S7Value::word(4321));
    rt.run((*again)->disconnect());
    rt.run((*server)->stop());
}

}  // namespace
}  // namespace ostra::s7
