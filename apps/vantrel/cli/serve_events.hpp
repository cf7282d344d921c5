#pragma once
// Backend events for browsers. A page opens one stream for all the events it
// listens to, and every open stream (so every page) gets each event once, in
// its own bounded queue: each tab shows the same backend's state. Nothing here
// waits: a stream with nothing to send is parked by the HTTP server and woken
// when a frame arrives, so streams hold no threads.
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "vantrel/dispatch.hpp"

namespace vantrel::cli {

class BrowserEvents : public EventSink {
public:
    enum : std::size_t {
        kMaxQueued = 1000,  // frames per stream, so a stalled browser cannot grow the process without end
        kMaxStreams = 64,   // open streams, one per page; a page past this is refused rather than starving the others
    };
    // Sent in place of the events a page fell too far behind to get; the page then asks for the state anew.
    static constexpr std::string_view kMissedEvent = "events-missed";

    struct Subscriber {
        std::mutex m;
        std::deque<std::string> frames;  // ready-to-send "event:/data:" frames and comments
        std::size_t offset = 0;          // bytes of frames.front() already handed out
        bool closed = false;
        bool parked = false;             // the reader found nothing and is waiting for wake
        std::function<void()> wake;      // called under m when a parked reader has work again
    };

    void emit(std::string_view event, const Json& payload) override;

    // A new stream, or nullptr when kMaxStreams are open or the server is closing.
    std::shared_ptr<Subscriber> subscribe(std::function<void()> wake);
    void unsubscribe(const std::shared_ptr<Subscriber>& s);
    // Ends every stream (each is woken to finish); later subscribers are refused.
    void close_all();
    // Queues a comment line to every stream with nothing queued; writing it finds browsers that went away.
    void keep_alive();
    std::size_t streams();

    // Copies up to max bytes of the stream into buf. With nothing queued, calls
    // park() under the stream's lock (so a wake cannot slip in between) and returns 0.
    enum class Read : unsigned char { Data, Parked, End };
    static Read read(Subscriber& s, char* buf, std::size_t max, std::size_t& n, const std::function<void()>& park);

private:
    void push(Subscriber& s, const std::string& frame);

    std::mutex m_;
    std::list<std::shared_ptr<Subscriber>> subs_;
    bool closed_ = false;
};

}  // namespace vantrel::cli
