// PLC read requests per poll for one device whose 100 tags are shown in a page's
// view, recorded and published at once, counted by a proxy in front of the
// simulator. Before the device session each consumer polled on its own: three
// requests per interval (the old loops are gone, so that figure is stated, not measured).
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "mosquitto_broker.hpp"
#include "read_counting_proxy.hpp"
#include "vantrel/dispatch.hpp"

using vantrel::Json;
using namespace std::chrono_literals;

namespace {

// Measures read requests per poll with the simulator, the proxy and the backend in one process.
// The device connects to the proxy's port instead of the simulator's, so its reads are counted on
// the way, while Counter counts the "device-values" events the backend emits. Commands go through
// call, which waits for each outcome: the simulator's port is known before the proxy is built, and
// the device is connected before its consumers start.
class Counter : public vantrel::EventSink {
public:
    void emit(std::string_view event, const Json&) override {
        if (event == "device-values") ++cycles;
    }
    std::atomic<std::size_t> cycles{0};
};

// Turns dispatch's callback into a blocking call. The callback holds p by reference, so this frame
// has to outlive it; f.get() waits until the outcome is set.
vantrel::Outcome call(vantrel::Backend& b, std::string_view cmd, const Json& args) {
    std::promise<vantrel::Outcome> p;
    auto f = p.get_future();
    b.dispatch(cmd, args.dump(), [&p](vantrel::Outcome o) { p.set_value(std::move(o)); });
    return f.get();
}

}  // namespace

int main() {
    char tmpl[] = "/tmp/vantrel-session-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    ::setenv("XDG_DATA_HOME", tmpl, 1);
    // Shared with the backend, because main still reads cycles while the backend emits into it.
    auto counter = std::make_shared<Counter>();
    vantrel::Backend backend(counter);
    Json points = Json::array(), tags = Json::array();
    for (int i = 0; i < 100; ++i) {
        // A Real takes four bytes, so the addresses run from DB1.DBD0 to DB1.DBD396 without gaps
        // or overlap.
        const auto address = "DB1.DBD" + std::to_string(i * 4);
        points.push_back({{"address", address}, {"data_type", "Real"}, {"value", i}});
        tags.push_back({{"name", "t" + std::to_string(i)}, {"address", address}, {"data_type", "Real"}});
    }
    auto sim = call(backend, "sim_start", {{"points", points}, {"port", 0}, {"bindAddress", "127.0.0.1"}});
    if (!sim) return std::fprintf(stderr, "sim_start: %s\n", sim.error().text.c_str()), 1;
    backend_test::ReadCountingProxy proxy((*sim)["port"].get<std::uint16_t>());
    if (!call(backend, "connect", {{"deviceId", "d"}, {"config", {{"host", "127.0.0.1"}, {"port", proxy.port()}}}})) return 1;
    call(backend, "subscribe_tags", {{"deviceId", "d"}, {"viewId", "v"}, {"tags", tags}, {"intervalMs", 200}});
    call(backend, "record_start", {{"deviceId", "d"}, {"tags", tags}, {"intervalMs", 200}});
    std::unique_ptr<testing_support::MosquittoBroker> broker;
    const char* consumers = "view + recording";
    if (testing_support::MosquittoBroker::installed()) {
        // The broker is declared outside this block so that it lives through the measurement. If
        // it is not installed or does not start, or publish_start is refused, the run goes on with
        // two consumers and the label says so.
        broker = std::make_unique<testing_support::MosquittoBroker>();
        if (broker->start() &&
            call(backend, "publish_start", {{"deviceId", "d"}, {"broker", {{"url", broker->url()}}}, {"tags", tags}, {"intervalMs", 200}}))
            consumers = "view + recording + publishing";
    }
    std::this_thread::sleep_for(1s);
    // Both counters are sampled after a second of settling and only differences are reported, so
    // connecting and start-up reads stay out. Ten seconds at 200 ms is about 50 polls; 50 reads
    // would then print 1.00.
    const auto reads0 = proxy.reads();
    const auto cycles0 = counter->cycles.load();
    std::this_thread::sleep_for(10s);
    const auto reads = proxy.reads() - reads0;
    const auto cycles = counter->cycles.load() - cycles0;
    std::printf("100 tags at 200 ms, %s, 10 s\n", consumers);
    std::printf("  polls %zu, read requests %zu: %.2f requests per poll (before the device session: 3)\n", cycles, reads,
                cycles ? double(reads) / double(cycles) : 0.0);
    call(backend, "record_stop", {{"deviceId", "d"}});
    call(backend, "publish_stop", {{"deviceId", "d"}});
    call(backend, "sim_stop", Json::object());
    std::filesystem::remove_all(tmpl);
    return 0;
}
