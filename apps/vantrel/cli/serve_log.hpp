#pragma once
// What a headless serve tells its log (stderr, so a service manager's journal
// keeps it): alarm transitions, links lost and back, brokers lost and back,
// each as its own kind. Every event also goes on to the browsers.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "vantrel/dispatch.hpp"

namespace vantrel::cli {

class ServeLog : public EventSink {
public:
    explicit ServeLog(std::shared_ptr<EventSink> next) : next_(std::move(next)) {}
    // The names the lines show instead of device ids.
    void name_devices(std::map<std::string, std::string> names);
    void emit(std::string_view event, const Json& payload) override;

private:
    std::string label(const Json& payload);

    std::shared_ptr<EventSink> next_;
    std::mutex m_;
    std::map<std::string, std::string> names_;
    std::map<std::string, std::string> states_;  // the last link state told, per device
};

}  // namespace vantrel::cli
