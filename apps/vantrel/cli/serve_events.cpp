#include "serve_events.hpp"

#include <algorithm>

namespace vantrel::cli {

void BrowserEvents::emit(std::string_view event, const Json& payload) {
    std::string frame = "event: " + std::string(event) + "\ndata: " +
                        payload.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n\n";
    std::lock_guard lk(m_);
    for (auto& s : subs_) {
        {
            std::lock_guard sl(s->m);
            if (s->frames.size() >= kMaxQueued) s->frames.pop_front();
            s->frames.push_back(frame);
        }
        s->cv.notify_one();
    }
}

std::shared_ptr<BrowserEvents::Subscriber> BrowserEvents::subscribe() {
    auto s = std::make_shared<Subscriber>();
    std::lock_guard lk(m_);
    s->closed = closed_;
    subs_.push_back(s);
    return s;
}

void BrowserEvents::unsubscribe(const std::shared_ptr<Subscriber>& s) {
    std::lock_guard lk(m_);
    subs_.remove(s);
}

void BrowserEvents::close_all() {
    std::lock_guard lk(m_);
    closed_ = true;
    for (auto& s : subs_) {
        {
            std::lock_guard sl(s->m);
            s->closed = true;
        }
        s->cv.notify_all();
    }
}

BrowserEvents::Next BrowserEvents::next(Subscriber& s, std::chrono::milliseconds wait, std::string& frame) {
    std::unique_lock lk(s.m);
    s.cv.wait_for(lk, wait, [&] { return s.closed || !s.frames.empty(); });
    if (s.closed) return Next::Closed;
    if (s.frames.empty()) return Next::Idle;
    frame = std::move(s.frames.front());
    s.frames.pop_front();
    return Next::Frame;
}

}  // namespace vantrel::cli
