#pragma once
// The page's open views of one device, as one sink of its session: each view
// names the tags it shows; every cycle the values of all of them go out as one
// "device-values" event. A view lapses when it was not renewed within the lease,
// so the views of a page that went away end by themselves.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vantrel/device_session.hpp"

namespace vantrel {

struct ViewTag {
    std::string name;
    std::string address;  // as the page sent it
    ostra::s7::S7Tag tag;
};

class PageViews : public SessionSink {
public:
    PageViews(std::string device_id, std::shared_ptr<EventSink> events,
              std::chrono::milliseconds lease = std::chrono::milliseconds(15000));

    // Replaces the view's tags and interval and renews its lease. True when the tags read changed.
    bool subscribe(const std::string& view, std::vector<ViewTag> tags, std::chrono::milliseconds interval);
    // False when there was no such view.
    bool unsubscribe(const std::string& view);
    // The last cycle's values as device-values carries them, for a page that opens now.
    Json last_values() const;

    std::vector<ostra::s7::S7Tag> tags() const override;
    std::uint64_t revision() const override;
    std::chrono::milliseconds interval() const override;
    void on_cycle(const Cycle& cycle, std::span<const std::size_t> at) override;
    bool done() const override;

private:
    struct View {
        std::vector<ViewTag> tags;
        std::chrono::milliseconds interval{1000};
        std::chrono::steady_clock::time_point renewed{};
    };
    void rebuild_locked();

    const std::string device_id_;
    std::shared_ptr<EventSink> events_;
    const std::chrono::milliseconds lease_;
    mutable std::mutex m_;
    std::map<std::string, View> views_;
    std::vector<ViewTag> shown_;  // every view's tags, each place once
    std::uint64_t revision_ = 1;
    Json last_ = Json::array();
};

}  // namespace vantrel
