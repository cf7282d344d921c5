#pragma once
// Backend events for browsers: every open event stream gets its own queue,
// which its HTTP worker drains as Server-Sent Events.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "vantrel/dispatch.hpp"

namespace vantrel::cli {

class BrowserEvents : public EventSink {
public:
    // A queue bounded so a stalled browser cannot grow the process without end.
    enum : std::size_t { kMaxQueued = 1000 };

    struct Subscriber {
        std::mutex m;
        std::condition_variable cv;
        std::deque<std::string> frames;  // ready-to-send "event:/data:" frames
        bool closed = false;
    };

    void emit(std::string_view event, const Json& payload) override;

    std::shared_ptr<Subscriber> subscribe();
    void unsubscribe(const std::shared_ptr<Subscriber>& s);
    // Wakes every stream so its worker can end; later subscribers start closed.
    void close_all();

    // The next frame, nothing after the wait (time for a keep-alive), or the end.
    enum class Next : unsigned char { Frame, Idle, Closed };
    static Next next(Subscriber& s, std::chrono::milliseconds wait, std::string& frame);

private:
    std::mutex m_;
    std::list<std::shared_ptr<Subscriber>> subs_;
    bool closed_ = false;
};

}  // namespace vantrel::cli
