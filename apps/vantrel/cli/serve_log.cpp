/*
 * Forwards each event to the next sink, then writes alarms, log messages and changes of link state
 * to stderr as timestamped lines. The mutex guards the names and last states while a line is
 * built; forwarding and writing happen outside it.
 */
#include "serve_log.hpp"

#include <iostream>

#include "ostra/s7/date_time.hpp"

namespace vantrel::cli {

void ServeLog::name_devices(std::map<std::string, std::string> names) {
    std::lock_guard lk(m_);
    names_ = std::move(names);
}

// Takes no lock, so the caller must hold m_. An id without a name is shown as it is, and a payload
// without an id gives an empty label.
std::string ServeLog::label(const Json& p) {
    std::string id;
    if (p.contains("device_id") && p["device_id"].is_string()) id = p["device_id"].get<std::string>();
    else if (p.contains("deviceId") && p["deviceId"].is_string()) id = p["deviceId"].get<std::string>();
    auto it = names_.find(id);
    return it == names_.end() ? id : it->second;
}

void ServeLog::emit(std::string_view event, const Json& p) {
    // Comes first because the filtering below returns early for events that get no line.
    if (next_) next_->emit(event, p);
    std::string line;
    {
        std::lock_guard lk(m_);
        if (event == "alarm" && p.contains("message")) {
            line = "alarm [" + label(p) + "] " + p["message"].get<std::string>();
        } else if (event == "log" && p.contains("message")) {
            line = p.value("kind", std::string("info")) + " " + p["message"].get<std::string>();
        } else if (event == "device-state" && p.contains("state")) {
            // Only a change of state; the retries' countdowns are not worth a line each.
            const auto state = p["state"].get<std::string>();
            // A device's first lookup creates an empty state, so its first non-empty state is
            // logged; "up", "up", "down" gives two lines.
            auto& last = states_[label(p)];
            if (state == last) return;
            last = state;
            line = "link [" + label(p) + "] " + state;
            if (p.contains("err") && p["err"].is_string()) line += ": " + p["err"].get<std::string>();
        } else {
            return;
        }
    }
    std::cerr << ostra::s7::PlcDateTime::host_now().iso_text() << " " << line << std::endl;
}

}  // namespace vantrel::cli
