// Publishing 1,000 tags to Debian's mosquitto on loopback: messages per second
// through the publisher's queue, and the time from handing a value over to a
// libmosquitto subscriber receiving it. Prints figures; asserts nothing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "mosquitto_broker.hpp"
#include "mqtt_subscriber.hpp"
#include "vantrel/publish/publisher.hpp"

using namespace vantrel::publish;
using Clock = std::chrono::steady_clock;

int main() {
    // A missing broker counts as a skip and returns 0; one that is installed but fails to start
    // returns 1.
    if (!testing_support::MosquittoBroker::installed()) {
        std::puts("mosquitto is not installed (scripts/setup.sh installs it): skipped");
        return 0;
    }
    testing_support::MosquittoBroker broker;
    if (!broker.start()) {
        std::puts("mosquitto did not start");
        return 1;
    }
    constexpr int kTags = 1000;
    constexpr int kRounds = 20;
    constexpr int kTotal = kTags * kRounds;

    // The value carries its index; the send time is kept here by index.
    std::vector<Clock::time_point> sent_at(kTotal);
    std::vector<double> latency_ms;
    latency_ms.reserve(kTotal);
    // Guards sent_at and latency_ms, which the publishing loop and the subscriber's callback
    // share.
    std::mutex m;
    testing_support::MqttSubscriber sub(broker.port(), "bench/#");
    sub.keep = false;
    sub.on_message = [&](const testing_support::Received& r) {
        // A retained copy comes from the broker's store, so its delay would say nothing about the
        // live path.
        if (r.retained) return;
        const auto i = nlohmann::json::parse(r.payload)["v"].get<int>();
        std::lock_guard lock(m);
        latency_ms.push_back(std::chrono::duration<double, std::milli>(r.at - sent_at[std::size_t(i)]).count());
    };
    // Publishing before the subscription stands could lose the first messages or bring them as
    // retained copies, which the callback skips.
    sub.wait_subscribed();

    PublisherOptions o;
    o.broker.host = "127.0.0.1";
    o.broker.port = static_cast<std::uint16_t>(broker.port());
    o.prefix = "bench";
    o.device = "plc1";
    // Both limits cover the whole run of 20,000, because the loop below hands values over without
    // waiting for the broker.
    o.limits = {kTotal, kTotal};
    auto p = Publisher::start(o);
    if (!p) {
        std::printf("publisher: %s\n", p.error().c_str());
        return 1;
    }
    auto& pub = **p;
    // Waits at most about two seconds, then goes on either way.
    for (int i = 0; i < 200 && !pub.status().connected; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::vector<std::string> topics;
    for (int t = 0; t < kTags; ++t) topics.push_back(*pub.tag_topic("DB1.DBD" + std::to_string(t * 4)));

    const auto t0 = Clock::now();
    for (int r = 0; r < kRounds; ++r)
        for (int t = 0; t < kTags; ++t) {
            // Unique over the whole run: round 3, tag 25 gives 3,025. It is sent as the value, so
            // the callback can find the matching send time.
            const int i = r * kTags + t;
            {
                std::lock_guard lock(m);
                // Stored before the value is handed over, since the message may arrive before that
                // call returns.
                sent_at[std::size_t(i)] = Clock::now();
            }
            pub.value(topics[std::size_t(t)], 0, i, Quality::Good);
        }
    // Polled every 5 ms, so the measured time can run over by about that much; it gives up after
    // 60 seconds.
    while (pub.status().sent < std::uint64_t(kTotal) && Clock::now() - t0 < std::chrono::seconds(60))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const double acked_s = std::chrono::duration<double>(Clock::now() - t0).count();
    for (int i = 0; i < 500; ++i) {
        std::lock_guard lock(m);
        if (latency_ms.size() >= std::size_t(kTotal)) break;
        // The callback needs the mutex to add samples, so it is released for the sleep. It must be
        // locked again before the guard's destructor unlocks it.
        m.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        m.lock();
    }
    std::lock_guard lock(m);
    std::sort(latency_ms.begin(), latency_ms.end());
    // Rounds down to an index: with 20,000 samples p50 is index 9,999 and 1.0 is the last, the
    // maximum.
    auto pct = [&](double q) { return latency_ms.empty() ? 0.0 : latency_ms[std::size_t(q * double(latency_ms.size() - 1))]; };
    std::printf("%d tags x %d rounds = %d messages (QoS 1, retained)\n", kTags, kRounds, kTotal);
    std::printf("acknowledged: %llu in %.2f s = %.0f messages/s\n", static_cast<unsigned long long>(pub.status().sent), acked_s,
                double(pub.status().sent) / acked_s);
    std::printf("received: %zu; end-to-end latency ms p50 %.2f  p90 %.2f  p99 %.2f  max %.2f\n", latency_ms.size(), pct(0.5),
                pct(0.9), pct(0.99), pct(1.0));
    pub.close();
    return 0;
}
