/*
 * Starts the devices of a workspace and reports how they are doing. open_workspace() stores the
 * document in AppState, then takes each device marked connect through alarms, connection,
 * recording and publishing, in that order; an error returned by a step becomes a line in the
 * result, and the remaining devices still get their turn. It reads id and name unchecked, so the
 * document must have passed normalize_workspace(). live_state() builds a snapshot per session,
 * taking the locks of AppState one after another, never nested.
 */
#include "vantrel/workspace_open.hpp"

#include "vantrel/device_alarms.hpp"
#include "vantrel/device_jobs.hpp"
#include "vantrel/device_recorder.hpp"
#include "vantrel/page_views.hpp"
#include "vantrel/records.hpp"
#include "vantrel/workspace.hpp"

#ifdef VANTREL_HAS_MQTT
#include "vantrel/tag_publishing.hpp"
#endif

namespace vantrel {

namespace {
// The connection keys of a workspace device, as connect's config takes them.
Json connect_config(const Json& d) {
    Json c = Json::object();
    // Null and empty strings count as not given, while zero is kept: {"rack": 0, "slot": null,
    // "local_tsap": ""} becomes {"rack": 0}.
    for (const char* key : {"host", "port", "rack", "slot", "timeout_ms", "pdu_size", "family", "connection_type",
                            "local_tsap", "remote_tsap", "reconnect"})
        if (d.contains(key) && !d[key].is_null() && !(d[key].is_string() && d[key].get_ref<const std::string&>().empty()))
            c[key] = d[key];
    return c;
}

Json tag_request(const Json& t) {
    return Json{{"address", t.value("address", std::string())},
                {"data_type", t.contains("data_type") ? t["data_type"] : Json(nullptr)},
                {"name", t.value("name", std::string())}};
}
}  // namespace

// Makes one spec per limit, so a tag with both sides yields two that share hysteresis and delay.
// An alarm {"high": 80, "low": "Min", "hysteresis": 2} gives a high spec with limit 80 and a low
// spec whose limit is the request for the tag Min, both with hysteresis 2 and delay 0.
Json workspace_alarm_specs(const Json& device) {
    Json specs = Json::array();
    if (!device.contains("tags") || !device["tags"].is_array()) return specs;
    const auto& tags = device["tags"];
    for (const auto& t : tags) {
        if (!t.is_object() || !t.contains("alarm") || !t["alarm"].is_object()) continue;
        const auto& a = t["alarm"];
        for (const char* kind : {"high", "low"}) {
            if (!a.contains(kind) || a[kind].is_null()) continue;
            Json limit = a[kind];
            // A limit named by text is another tag of the same device.
            if (limit.is_string()) {
                Json found;
                // The search runs to the end, so the last tag of that name wins.
                for (const auto& other : tags)
                    if (other.is_object() && other.value("name", std::string()) == limit.get<std::string>()) found = tag_request(other);
                // No tag has that name, so this side gets no spec; the other side is still
                // handled.
                if (found.is_null()) continue;
                limit = found;
            }
            specs.push_back({{"tag", tag_request(t)},
                             {"kind", kind},
                             {"limit", limit},
                             {"hysteresis", a.value("hysteresis", 0.0)},
                             {"delayS", a.value("delay_s", 0.0)}});
        }
    }
    return specs;
}

asio::awaitable<std::vector<std::string>> open_workspace(AppState& state, Json doc) {
    std::vector<std::string> trouble;
    {
        // The lock ends with this block, before the first co_await, so it is not held while the
        // coroutine is suspended. The loop below walks the coroutine's own doc, which stays valid
        // even if state.workspace is replaced in the meantime.
        std::lock_guard lk(state.workspace_lock);
        state.workspace = doc;
    }
    auto ex = co_await asio::this_coro::executor;
    for (const auto& d : doc["devices"]) {
        if (!d.value("connect", false)) continue;
        const std::string id = d["id"].get<std::string>();
        const std::string say = "[" + d["name"].get<std::string>() + "] ";
        // The alarms first, so the first cycle already watches them.
        const auto specs_json = workspace_alarm_specs(d);
        if (!specs_json.empty()) {
            auto specs = read_json<std::vector<AlarmSpec>>(specs_json);
            // A failed read is turned into the result type of make(), so both kinds of failure
            // reach the same trouble line.
            auto made = specs ? DeviceAlarms::make(*specs, specs_json)
                              : std::expected<std::shared_ptr<DeviceAlarms>, std::string>(std::unexpected(specs.error()));
            if (made) {
                std::lock_guard lk(state.alarms_lock);
                state.alarms[id] = *made;
            } else {
                trouble.push_back(say + "alarms: " + made.error());
            }
        }
        auto config = read_json<DeviceConfig>(connect_config(d));
        if (!config) {
            trouble.push_back(say + "connect: " + config.error());
            continue;
        }
        Json raw = connect_config(d);
        auto connected = co_await connect_device(state, id, std::move(*config), std::move(raw));
        // A PLC that is not there yet is retried by the link; the recording and the publishing start anyway.
        if (!connected) {
            trouble.push_back(say + "connect: " + connected.error().text);
            // The link tells the two failures apart: if one exists, the device goes on to
            // recording and publishing; if not, the rest of this device is skipped.
            if (!state.link(id)) continue;
        }
        const Json tags = d.contains("tags") ? d["tags"] : Json::array();
        if (d.contains("record") && d["record"].is_object()) {
            auto settings = record_settings(d["record"], tags);
            // As with the alarms, bad settings and a failed start end in one error, reported once.
            auto started = settings ? start_recording(state, id, *settings, ex)
                                    : std::expected<Json, CommandError>(std::unexpected(settings.error()));
            if (!started) trouble.push_back(say + "record: " + started.error().text);
        }
        if (d.contains("publish") && d["publish"].is_object()) {
            auto settings = publish_settings(d["publish"], tags);
            if (!settings) {
                trouble.push_back(say + "publish: " + settings.error().text);
            } else {
                auto started = co_await start_publishing(state, id, std::move(*settings));
                if (!started) trouble.push_back(say + "publish: " + started.error().text);
            }
        }
    }
    co_return trouble;
}

Json live_state(AppState& state) {
    Json out = Json::array();
    for (const auto& session : state.sessions()) {
        const auto& id = session->id();
        Json j = Json::object();
        j["device_id"] = id;
        j["name"] = state.device_name(id);
        auto link = session->link();
        j["link"] = link ? to_json(link->status()) : Json(nullptr);
        // The cast gives null both when there is no "views" entry and when it is of another type;
        // values is then an empty list.
        auto views = std::dynamic_pointer_cast<PageViews>(session->find("views"));
        j["values"] = views ? views->last_values() : Json::array();
        {
            // The recorder's status is read under the lock, so its entry cannot be removed from
            // the map by another holder of the lock meanwhile.
            std::lock_guard lk(state.recorders_lock);
            auto it = state.recorders.find(id);
            j["recording"] = it == state.recorders.end() ? Json(nullptr) : to_json(it->second->status());
        }
#ifdef VANTREL_HAS_MQTT
        {
            std::lock_guard lk(state.publishing_lock);
            auto it = state.publishing.find(id);
            j["publishing"] = it == state.publishing.end() ? Json(nullptr) : it->second->status();
        }
#else
        j["publishing"] = nullptr;
#endif
        Json alarms = Json::array();
        // Only the pointer is copied under the lock. The shared ownership keeps the set alive
        // while list() runs afterwards, without holding up others who need alarms_lock.
        std::shared_ptr<DeviceAlarms> set;
        {
            std::lock_guard lk(state.alarms_lock);
            if (auto it = state.alarms.find(id); it != state.alarms.end()) set = it->second;
        }
        // An alarm that is over but not acknowledged is still listed; it drops out once it is both
        // inactive and acknowledged. Missing keys count as inactive and acknowledged.
        if (set)
            for (const auto& a : set->list())
                if (a.value("active", false) || !a.value("acknowledged", true)) alarms.push_back(a);
        j["alarms"] = std::move(alarms);
        out.push_back(std::move(j));
    }
    return out;
}

}  // namespace vantrel
