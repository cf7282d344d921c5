// The publisher against Debian's mosquitto on loopback.
#include "vantrel/publish/publisher.hpp"

#include <functional>
#include <mutex>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <set>
#include <numeric>
#include <thread>

#include "mosquitto_broker.hpp"
#include "mqtt_subscriber.hpp"

using namespace vantrel::publish;
using testing_support::MosquittoBroker;
using testing_support::MqttSubscriber;
using testing_support::Received;
using namespace std::chrono_literals;

namespace {

// A loopback relay in front of the broker that can stop passing the broker's
// answers back: the broker takes messages and forwards them, but their
// acknowledgements never reach the publisher, as when a link dies mid-flight.
class AckEater {
public:
    // The port in the address stays 0, so the kernel picks a free one and getsockname reads it
    // back. The thread starts last, once the listening socket and port_ are set.
    explicit AckEater(int broker_port) : broker_port_(broker_port) {
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listen_, 8);
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    // The thread is joined before the listening socket is closed, so run never polls a descriptor
    // that is already gone.
    ~AckEater() {
        stop_ = true;
        ::shutdown(listen_, SHUT_RDWR);
        thread_.join();
        ::close(listen_);
    }
    int port() const { return port_; }
    std::atomic<bool> eat{false};  // drop what the broker sends; cleared by the next connection

private:
    // Serves one connection at a time: relay returns only when a side closes or fails, or on
    // stop_, and only then is the next client accepted. The 50 ms poll timeout bounds how long
    // stop_ goes unnoticed.
    void run() {
        while (!stop_) {
            pollfd l{listen_, POLLIN, 0};
            if (::poll(&l, 1, 50) <= 0) continue;
            const int client = ::accept(listen_, nullptr, nullptr);
            if (client < 0) continue;
            // A reconnecting publisher gets its acknowledgements again, so what it resends can be
            // settled.
            eat = false;
            const int up = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<std::uint16_t>(broker_port_));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            // With the broker down the connect fails and the client is closed at once, which the
            // publisher sees as a lost connection.
            if (::connect(up, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) relay(client, up);
            ::close(up);
            ::close(client);
        }
    }
    void relay(int client, int up) {
        char buf[65536];
        while (!stop_) {
            pollfd fds[2] = {{client, POLLIN, 0}, {up, POLLIN, 0}};
            if (::poll(fds, 2, 50) <= 0) continue;
            for (int i = 0; i < 2; ++i) {
                // Hang-ups and errors are let through to the read as well, since that is where the
                // end of a connection is noticed.
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const auto n = ::read(fds[i].fd, buf, sizeof buf);
                // Returning makes run close both sockets, so the end of one side reaches the
                // other.
                if (n <= 0) return;
                // The bytes are already read and are simply not passed on. The other direction
                // keeps flowing, so the broker still receives and forwards values.
                if (i == 1 && eat) continue;
                if (::write(i == 0 ? up : client, buf, static_cast<std::size_t>(n)) != n) return;
            }
        }
    }
    int broker_port_;
    int listen_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class PublisherTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!MosquittoBroker::installed()) GTEST_SKIP() << "mosquitto is not installed (scripts/setup.sh installs it)";
        ASSERT_TRUE(broker.start());
    }
    // Starts a publisher on the test's broker, or on the given port when a relay stands in
    // between. The slash in the device name makes the tests cover topic escaping as well.
    std::unique_ptr<Publisher> start(std::string spill = {}, std::function<void(bool, const std::string&)> on_broker = {},
                                     int port = 0) {
        PublisherOptions o;
        o.on_broker = std::move(on_broker);
        o.broker.host = "127.0.0.1";
        o.broker.port = static_cast<std::uint16_t>(port ? port : broker.port());
        o.prefix = "plant";
        o.device = "press/1";
        o.spill_path = std::move(spill);
        auto p = Publisher::start(o);
        // The streamed p.error() is evaluated only when the check fails, so a successful start
        // never touches it.
        EXPECT_TRUE(p) << p.error();
        return p ? std::move(*p) : nullptr;
    }
    // Waits up to about 2 s (200 rounds of 10 ms) and then reports what the status says, so a
    // timeout comes back as false.
    static bool connected(const Publisher& p) {
        for (int i = 0; i < 200 && !p.status().connected; ++i) std::this_thread::sleep_for(10ms);
        return p.status().connected;
    }
    MosquittoBroker broker;
};

TEST_F(PublisherTest, ValuesAndStateAreRetainedForLateSubscribers) {
    auto p = start();
    ASSERT_TRUE(p);
    const auto topic = p->tag_topic("DB1.DBD0");
    ASSERT_TRUE(topic);
    EXPECT_EQ(*topic, "plant/press%2F1/DB1.DBD0");
    // Both messages may be queued before the connection is up; they wait in the queue and go out
    // on connecting.
    p->state(DeviceState::Online);
    p->value(*topic, 0, 1450.5, Quality::Good);
    ASSERT_TRUE(connected(*p));
    for (int i = 0; i < 200 && p->status().queued > 0; ++i) std::this_thread::sleep_for(10ms);
    // The state and the value, each counted once its acknowledgement came.
    EXPECT_EQ(p->status().sent, 2u);

    MqttSubscriber late(broker.port(), "plant/#");
    ASSERT_TRUE(late.wait_for([](const auto& ms) { return ms.size() >= 2; }, 5s));
    for (const auto& m : late.messages()) {
        // The subscriber came after both were sent, so the broker can only serve them from its
        // retained messages.
        EXPECT_TRUE(m.retained) << m.topic;
        if (m.topic == "plant/press%2F1/$state") EXPECT_EQ(m.payload, "online");
        else EXPECT_EQ(nlohmann::json::parse(m.payload)["v"], 1450.5) << m.topic;
    }
}

TEST_F(PublisherTest, AStopSaysOfflineAndAVanishedPublisherLeavesTheWill) {
    MqttSubscriber sub(broker.port(), "plant/+/$state");
    // Subscribed before the publisher starts, so that both states arrive live. A late subscriber
    // would see just the last one retained.
    ASSERT_TRUE(sub.wait_subscribed());
    auto p = start();
    ASSERT_TRUE(p && connected(*p));
    p->state(DeviceState::Online);
    p->stop(2s);
    ASSERT_TRUE(sub.wait_for([](const auto& ms) { return ms.size() >= 2; }, 5s));
    EXPECT_EQ(sub.messages()[0].payload, "online");
    EXPECT_EQ(sub.messages()[1].payload, "offline");
    // stop returned with the offline message acknowledged and nothing left to park.
    EXPECT_EQ(p->status().queued, 0u);
}

// The broker goes away for a while: values keep coming, wait in the queue and
// arrive afterwards in order, each once.
TEST_F(PublisherTest, AnOutageLosesNothingAndRepeatsNothing) {
    MqttSubscriber sub(broker.port(), "plant/#", "outage-watcher");
    ASSERT_TRUE(sub.wait_subscribed());
    char tmpl[] = "/tmp/vantrel-spill-XXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    auto p = start(dir + "/q.sqlite");
    ASSERT_TRUE(p && connected(*p));
    const auto topic = *p->tag_topic("counter");
    int n = 0;
    auto send_for = [&](std::chrono::milliseconds d) {
        // n serves as both time and value and goes up by one per message across all the calls, so
        // the values sent in total are 0, 1, 2 and so on without a gap.
        for (const auto until = std::chrono::steady_clock::now() + d; std::chrono::steady_clock::now() < until; ++n) {
            p->value(topic, n, n, Quality::Good);
            std::this_thread::sleep_for(5ms);
        }
    };
    send_for(500ms);
    broker.stop();
    send_for(2500ms);
    // 2500 ms at 5 ms a value is at most about 500 messages; 100 leaves room for slow sleeps and
    // for the time taken to notice the loss.
    EXPECT_GT(p->status().queued, 100u) << "values wait while the broker is away";
    EXPECT_FALSE(p->status().connected);
    ASSERT_TRUE(broker.start());
    send_for(500ms);
    const int total = n;
    auto live = [&](const std::vector<Received>& ms) {
        std::vector<int> out;
        for (const auto& m : ms)
            if (!m.retained && m.topic == topic) out.push_back(nlohmann::json::parse(m.payload)["v"].get<int>());
        return out;
    };
    // Waits for the count only; the comparison below checks order and repeats.
    EXPECT_TRUE(sub.wait_for([&](const auto& ms) { return live(ms).size() >= std::size_t(total); }, 20s));
    std::this_thread::sleep_for(300ms);  // anything repeated would come now
    const auto got = live(sub.messages());
    std::vector<int> want(static_cast<std::size_t>(total));
    std::iota(want.begin(), want.end(), 0);
    // Equality with 0 to total - 1 rules out a loss, a repeat and a swap at once.
    EXPECT_EQ(got, want);
    const auto s = p->status();
    // This test never calls state(), so the reconnect adds no state message and the count is that
    // of the values alone.
    EXPECT_EQ(s.sent, std::uint64_t(total));
    EXPECT_EQ(s.dropped, 0u);
    EXPECT_EQ(s.queued, 0u);
    // The publisher goes first, as it holds the spill file inside the directory that is removed
    // next.
    p.reset();
    std::filesystem::remove_all(dir);
}

// Several tags at once across a broker restart: each tag's values arrive in time
// order and complete. A QoS 1 resend may repeat a value, but only right after
// itself (nothing newer of that tag was out), never behind a newer value.
TEST_F(PublisherTest, ARestartMidStreamKeepsEachTagInOrder) {
    MqttSubscriber sub(broker.port(), "plant/#", "order-watcher");
    ASSERT_TRUE(sub.wait_subscribed());
    AckEater relay(broker.port());
    // The publisher goes through the relay while the subscriber talks to the broker directly, so
    // the subscriber still sees values whose acknowledgements are eaten.
    auto p = start({}, {}, relay.port());
    ASSERT_TRUE(p && connected(*p));
    std::vector<std::string> topics;
    for (int i = 0; i < 8; ++i) topics.push_back(*p->tag_topic("tag" + std::to_string(i)));
    std::int64_t t = 0;
    auto send_for = [&](std::chrono::milliseconds d) {
        for (const auto until = std::chrono::steady_clock::now() + d; std::chrono::steady_clock::now() < until;) {
            for (const auto& topic : topics) p->value(topic, ++t, t, Quality::Good);
            std::this_thread::sleep_for(2ms);
        }
    };
    send_for(400ms);
    // The broker passes values on but its acknowledgements are lost, then it restarts:
    // what was in flight is sent again.
    relay.eat = true;
    // Without acknowledgements only a limited number of messages goes out, at most one per tag;
    // the rest wait in the queue.
    send_for(200ms);
    broker.stop();
    send_for(1500ms);
    ASSERT_TRUE(broker.start());
    send_for(400ms);
    // Each round sends one value to each of the 8 tags, so t divides evenly: 800 messages would
    // mean 100 per tag.
    const std::size_t per_topic = static_cast<std::size_t>(t) / topics.size();
    auto by_topic = [&](const std::vector<Received>& ms) {
        // The state topic is left out because the broker may publish the last will there, and its
        // payload is not a sample.
        std::map<std::string, std::vector<std::int64_t>> out;
        for (const auto& m : ms)
            if (!m.retained && m.topic != p->state_topic()) out[m.topic].push_back(nlohmann::json::parse(m.payload)["v"].get<std::int64_t>());
        return out;
    };
    // Cheap, as it runs on every message: resends only add to the count.
    auto complete = [&](const std::vector<Received>& ms) {
        // Resends count here too, so this can turn true before the last value is in; the wait and
        // the per-tag check below cover that.
        return std::count_if(ms.begin(), ms.end(), [&](const Received& m) { return !m.retained && m.topic != p->state_topic(); }) >= t;
    };
    EXPECT_TRUE(sub.wait_for(complete, 20s));
    std::this_thread::sleep_for(300ms);  // a late resend would come now
    const auto got = by_topic(sub.messages());
    EXPECT_EQ(got.size(), topics.size());
    for (const auto& [topic, ts] : got) {
        // The set folds repeats together: 4, 5, 5, 6 counts as 4 values, so a lost value shows
        // even when another came twice.
        EXPECT_EQ(std::set<std::int64_t>(ts.begin(), ts.end()).size(), per_topic) << topic << ": every value, once or resent";
        // Equal neighbours pass, as a resend gives 5, 5; 5, 6, 5 fails at the last step.
        for (std::size_t i = 1; i < ts.size(); ++i)
            EXPECT_GE(ts[i], ts[i - 1]) << topic << ": a value behind a newer one";
    }
    EXPECT_EQ(p->status().dropped, 0u);
}

// While the broker was away it may have put the last will ("offline") on $state: after every
// reconnect the state is said again, and the loss and the return are told.
TEST_F(PublisherTest, AfterABrokerRestartTheStateIsSaidAgain) {
    // Declared before the publisher, so the mutex and the list outlive the callback that uses
    // them.
    std::mutex m;
    std::vector<bool> told;
    auto p = start({}, [&](bool up, const std::string&) {
        std::lock_guard lk(m);
        told.push_back(up);
    });
    ASSERT_TRUE(p && connected(*p));
    p->state(DeviceState::Online);
    // The first online has to be settled before the broker stops. Otherwise a second sent message
    // could be the original one resent, not the state said again.
    for (int i = 0; i < 200 && p->status().sent < 1; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(p->status().sent, 1u);
    broker.stop();
    // Waiting for the loss first matters: right after the stop, the status could still say
    // connected from before, and the check after the restart would pass too early.
    for (int i = 0; i < 300 && p->status().connected; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(broker.start());
    ASSERT_TRUE(connected(*p));
    for (int i = 0; i < 300 && p->status().sent < 2; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(p->status().sent, 2u) << "the state went out once more, with nothing else to send";
    MqttSubscriber sub(broker.port(), p->state_topic());
    ASSERT_TRUE(sub.wait_for([](const auto& ms) { return !ms.empty(); }, 5s));
    EXPECT_EQ(sub.messages().back().payload, "online");
    std::lock_guard lk(m);
    // First connection, loss, return. The handler is told of a loss only if there was a
    // connection, so failed retries in between add nothing.
    EXPECT_EQ(told, (std::vector<bool>{true, false, true}));
}

TEST_F(PublisherTest, ABrokerThatIsNotUpYetGetsTheValuesOnceItIs) {
    broker.stop();
    auto p = start();
    ASSERT_TRUE(p);
    const auto topic = *p->tag_topic("t");
    p->value(topic, 0, 1, Quality::Good);
    p->value(topic, 0, 2, Quality::Good);
    std::this_thread::sleep_for(300ms);
    // Queued without a connection, and neither is dropped although both go to the same topic.
    EXPECT_EQ(p->status().queued, 2u);
    EXPECT_FALSE(p->status().error.empty()) << "the status says why nothing goes out";
    ASSERT_TRUE(broker.start());
    // Allows about 5 s, as the publisher first has to make its next connection attempt.
    for (int i = 0; i < 500 && p->status().sent < 2; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(p->status().sent, 2u);
    MqttSubscriber sub(broker.port(), topic);
    ASSERT_TRUE(sub.wait_for([](const auto& ms) { return !ms.empty(); }, 5s));
    // The broker retains one message per topic, so a 2 here also shows that the values went out in
    // the order they were queued.
    EXPECT_EQ(nlohmann::json::parse(sub.messages()[0].payload)["v"], 2) << "the retained one is the last";
}

TEST_F(PublisherTest, BadNamesAreRefusedBeforeAnythingIsSent) {
    PublisherOptions o;
    o.broker.port = static_cast<std::uint16_t>(broker.port());
    o.device = "d";
    // "#" is an MQTT wildcard, valid in a subscription but not in a topic published to.
    o.prefix = "plant/#";
    EXPECT_FALSE(Publisher::start(o));
    o.prefix = "plant";
    // The explicit length of 3 keeps the zero byte and the "b" in the string; without it the name
    // would end at "a" and be accepted.
    o.device = std::string("a\0b", 3);
    EXPECT_FALSE(Publisher::start(o));
    o.device = "d";
    auto p = Publisher::start(o);
    ASSERT_TRUE(p);
    // Tag names are checked when their topic is asked for, not at start, so the publisher runs and
    // only this tag is refused.
    const auto bad = (*p)->tag_topic("");
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().find("Tag"), std::string::npos);
}

}  // namespace
