#pragma once
// Calling the backend the way the UI does, and recording its events.
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vantrel/dispatch.hpp"

namespace backend_test {

using vantrel::Json;
using vantrel::Outcome;

class RecordingSink : public vantrel::EventSink {
public:
    void emit(std::string_view event, const Json& payload) override {
        std::lock_guard lk(m_);
        events_.emplace_back(std::string(event), payload);
    }
    std::vector<std::pair<std::string, Json>> events() {
        std::lock_guard lk(m_);
        return events_;
    }
    void clear() {
        std::lock_guard lk(m_);
        events_.clear();
    }

private:
    std::mutex m_;
    std::vector<std::pair<std::string, Json>> events_;
};

// A call whose outcome is collected later.
inline std::future<Outcome> start(vantrel::Backend& b, std::string_view cmd, const std::string& args) {
    auto p = std::make_shared<std::promise<Outcome>>();
    auto f = p->get_future();
    b.dispatch(cmd, args, [p](Outcome o) { p->set_value(std::move(o)); });
    return f;
}

// Waits for the outcome; a call that hangs fails the test instead of the run.
inline Outcome finish(std::future<Outcome>& f, std::chrono::seconds limit = std::chrono::seconds(10)) {
    if (f.wait_for(limit) != std::future_status::ready) {
        ADD_FAILURE() << "command did not finish";
        return std::unexpected(vantrel::CommandError(vantrel::ErrorKind::Internal, "<no outcome>"));
    }
    return f.get();
}

inline Outcome call(vantrel::Backend& b, std::string_view cmd, const Json& args = Json::object()) {
    auto f = start(b, cmd, args.dump());
    return finish(f);
}

inline Json ok(const Outcome& o) {
    EXPECT_TRUE(o.has_value()) << (o ? "" : o.error().text);
    return o ? *o : Json();
}
inline std::string err(const Outcome& o) {
    EXPECT_FALSE(o.has_value()) << (o ? o->dump() : "");
    return o ? std::string() : o.error().text;
}
// The kind of a failed outcome ("timeout", "bad_input", ...), empty for a success.
inline std::string kind(const Outcome& o) { return o ? std::string() : std::string(o.error().kind_name()); }

// How many places of two equally long value arrays differ: the simulator's
// moving values are told from frozen ones by this.
inline int changed_count(const Json& a, const Json& b) {
    int n = 0;
    for (std::size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
    return n;
}

}  // namespace backend_test
