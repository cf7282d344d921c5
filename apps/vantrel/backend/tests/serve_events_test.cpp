// Browser mode's event queues: a page that falls behind loses whole events only,
// and is told so, so that every byte it reads still parses as an event stream.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serve_events.hpp"

namespace backend_test {
namespace {

using vantrel::Json;
using vantrel::cli::BrowserEvents;

struct Frame {
    std::string event;  // empty for a comment
    Json data;
};

// Splits a stream into its frames; fails the test on anything that is not "event:/data:" or a comment.
std::vector<Frame> parse_frames(const std::string& stream) {
    std::vector<Frame> out;
    std::size_t at = 0;
    while (at < stream.size()) {
        const auto end = stream.find("\n\n", at);
        if (end == std::string::npos) {
            ADD_FAILURE() << "a frame is cut off: " << stream.substr(at, 80);
            break;
        }
        const std::string frame = stream.substr(at, end - at);
        at = end + 2;
        if (frame.starts_with(":")) {
            out.push_back({});
            continue;
        }
        const auto nl = frame.find('\n');
        if (!frame.starts_with("event: ") || nl == std::string::npos || frame.compare(nl + 1, 6, "data: ") != 0) {
            ADD_FAILURE() << "torn frame: " << frame.substr(0, 80);
            continue;
        }
        Frame f{frame.substr(7, nl - 7), Json::parse(frame.substr(nl + 7), nullptr, false)};
        if (f.data.is_discarded()) ADD_FAILURE() << "data is not JSON: " << frame.substr(0, 80);
        out.push_back(std::move(f));
    }
    return out;
}

// Reads up to max bytes; a parked read means the queue is empty.
std::string take(BrowserEvents::Subscriber& s, std::size_t max) {
    std::string buf(max, '\0');
    std::size_t n = 0;
    BrowserEvents::read(s, buf.data(), max, n, [] {});
    buf.resize(n);
    return buf;
}

std::string drain(BrowserEvents::Subscriber& s) {
    std::string all;
    for (std::string part; !(part = take(s, 4096)).empty();) all += part;
    return all;
}

TEST(BrowserEvents, AnOverflowDropsWholeFramesAndSaysEventsWereMissed) {
    BrowserEvents events;
    auto sub = events.subscribe([] {});
    ASSERT_TRUE(sub);
    // The page has read half of its first event when the backend outruns it.
    events.emit("device-state", Json{{"deviceId", "dev-first"}, {"state", "connected"}});
    std::string stream = take(*sub, 20);  // ": connected\n\n" and part of the event
    const std::size_t burst = 3 * BrowserEvents::kMaxQueued + 7;
    for (std::size_t i = 0; i < burst; ++i) events.emit("alarm", Json{{"n", i}});
    stream += drain(*sub);
    // What comes after a catch-up is delivered as usual.
    events.emit("sim-log", Json{{"message", "after"}});
    stream += drain(*sub);

    const auto frames = parse_frames(stream);
    ASSERT_GE(frames.size(), 4u);
    EXPECT_EQ(frames[1].event, "device-state");
    EXPECT_EQ(frames[1].data["deviceId"], "dev-first");
    std::size_t missed = 0, alarms = 0;
    long last = -1;
    for (const auto& f : frames) {
        if (f.event == BrowserEvents::kMissedEvent) ++missed;
        if (f.event != "alarm") continue;
        ++alarms;
        EXPECT_GT(f.data["n"].get<long>(), last) << "events out of order";
        last = f.data["n"].get<long>();
    }
    EXPECT_GE(missed, 1u);
    EXPECT_LT(alarms, burst);
    EXPECT_EQ(last, static_cast<long>(burst - 1)) << "the newest event is kept";
    EXPECT_EQ(frames.back().event, "sim-log");
}

TEST(BrowserEvents, APageThatKeepsUpMissesNothing) {
    BrowserEvents events;
    auto sub = events.subscribe([] {});
    std::string stream;
    for (int i = 0; i < 3000; ++i) {
        events.emit("alarm", Json{{"n", i}});
        if (i % 100 == 0) stream += drain(*sub);
    }
    stream += drain(*sub);
    std::size_t alarms = 0;
    for (const auto& f : parse_frames(stream)) {
        EXPECT_NE(f.event, BrowserEvents::kMissedEvent);
        alarms += f.event == "alarm";
    }
    EXPECT_EQ(alarms, 3000u);
}

}  // namespace
}  // namespace backend_test
