/*
 * Turns each backend event into a text frame, copies it to the queue of every open stream, and
 * hands the bytes out piecewise through read(). A reader that finds its queue empty is marked
 * parked, and the next push() wakes it. Locks nest in one order, m_ for the list and then a
 * stream's m; read() takes only the latter.
 */
#include "serve_events.hpp"

#include <algorithm>
#include <cstring>

namespace vantrel::cli {

void BrowserEvents::push(Subscriber& s, const std::string& frame) {
    static const std::string kMissed = "event: " + std::string(kMissedEvent) + "\ndata: {}\n\n";
    std::lock_guard sl(s.m);
    // With 1000 whole frames waiting, the queue shrinks to the notice and the new frame; if the
    // front one is partly read, it stays and three remain.
    if (s.frames.size() >= kMaxQueued) {
        // The page is behind: what it has not begun to read is dropped whole (a frame it has
        // begun stays, or the stream tears), and it is told to fetch the state afresh, which
        // makes the dropped events moot.
        const std::size_t keep = s.offset > 0 ? 1 : 0;
        s.frames.erase(s.frames.begin() + static_cast<std::ptrdiff_t>(keep), s.frames.end());
        s.frames.push_back(kMissed);
    }
    s.frames.push_back(frame);
    // Clearing parked here means a burst of events wakes a parked reader once, not once per frame.
    if (std::exchange(s.parked, false) && s.wake) s.wake();
}

void BrowserEvents::emit(std::string_view event, const Json& payload) {
    // Compact dumping escapes line breaks, so the payload stays on one data line; invalid UTF-8 is
    // replaced instead of throwing.
    const std::string frame = "event: " + std::string(event) + "\ndata: " +
                              payload.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n\n";
    std::lock_guard lk(m_);
    for (auto& s : subs_) push(*s, frame);
}

std::shared_ptr<BrowserEvents::Subscriber> BrowserEvents::subscribe(std::function<void()> wake) {
    std::lock_guard lk(m_);
    // Checked under the lock close_all() holds, so no stream can join after the closing walk.
    if (closed_ || subs_.size() >= kMaxStreams) return nullptr;
    auto s = std::make_shared<Subscriber>();
    s->wake = std::move(wake);
    // Tells the browser (and tests) that the stream is live before any event.
    s->frames.emplace_back(": connected\n\n");
    subs_.push_back(s);
    return s;
}

void BrowserEvents::unsubscribe(const std::shared_ptr<Subscriber>& s) {
    std::lock_guard lk(m_);
    subs_.remove(s);
}

std::size_t BrowserEvents::streams() {
    std::lock_guard lk(m_);
    return subs_.size();
}

void BrowserEvents::close_all() {
    std::lock_guard lk(m_);
    closed_ = true;
    for (auto& s : subs_) {
        std::lock_guard sl(s->m);
        s->closed = true;
        if (std::exchange(s->parked, false) && s->wake) s->wake();
    }
}

void BrowserEvents::keep_alive() {
    static const std::string kComment = ": keep-alive\n\n";
    std::lock_guard lk(m_);
    for (auto& s : subs_) {
        bool idle;
        {
            // Released before push(), which locks the same non-recursive mutex.
            std::lock_guard sl(s->m);
            idle = s->frames.empty();
        }
        if (idle) push(*s, kComment);
    }
}

BrowserEvents::Read BrowserEvents::read(Subscriber& s, char* buf, std::size_t max, std::size_t& n,
                                        const std::function<void()>& park) {
    std::lock_guard lk(s.m);
    n = 0;
    while (!s.frames.empty() && n < max) {
        const std::string& f = s.frames.front();
        // With max 10, the 13-byte greeting goes out as 10 bytes, then 3 on the next call, which
        // resets offset for the following frame.
        const std::size_t take = std::min(max - n, f.size() - s.offset);
        std::memcpy(buf + n, f.data() + s.offset, take);
        n += take;
        s.offset += take;
        if (s.offset == f.size()) {
            s.frames.pop_front();
            s.offset = 0;
        }
    }
    if (n > 0) return Read::Data;
    // Tested only once the queue is empty, so frames queued before closing still go out.
    if (s.closed) return Read::End;
    s.parked = true;
    park();
    return Read::Parked;
}

}  // namespace vantrel::cli
