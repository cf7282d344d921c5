/*
 * Starts and stops two kinds of job for a device: recording its tags to a file and publishing them
 * to a broker. Workspace JSON is read into settings, the settings are checked and turned into
 * tags, and the job made from them is stored in AppState by device id and attached to the device's
 * session. Stopping detaches the job and then ends it directly, so that does not depend on the
 * session. The locks on the job maps are let go before a job is ended. A build without MQTT keeps
 * the publishing functions, but starting gives an error.
 */
#include "vantrel/device_jobs.hpp"

#include <cmath>
#include <fstream>
#include <thread>

#include "ostra/platform/utf8_path.hpp"
#include "ostra/record/sample_gate.hpp"
#include "vantrel/device_recorder.hpp"
#include "vantrel/off_thread.hpp"
#include "vantrel/recording_files.hpp"
#include "vantrel/records.hpp"

#ifdef VANTREL_HAS_MQTT
#include "vantrel/publish/broker_url.hpp"
#include "vantrel/tag_publishing.hpp"
#endif

namespace vantrel {

namespace rec = ostra::record;

namespace {

// A workspace names the tags to record or publish by their names in the device's tag list.
std::expected<std::vector<TagSpec>, CommandError> tags_by_name(const Json& names, const Json& device_tags,
                                                               std::string_view what) {
    std::vector<TagSpec> out;
    if (!names.is_array()) return std::unexpected(bad_input(std::string(what) + ".tags must be a list of tag names"));
    for (const auto& n : names) {
        if (!n.is_string()) return std::unexpected(bad_input(std::string(what) + ".tags must be a list of tag names"));
        const auto& name = n.get_ref<const std::string&>();
        std::optional<TagSpec> found;
        if (device_tags.is_array())
            for (const auto& t : device_tags)
                if (t.is_object() && t.value("name", std::string()) == name) {
                    auto spec = read_json<TagSpec>(t);
                    if (!spec) return std::unexpected(bad_input("Tag '" + name + "': " + spec.error()));
                    found = std::move(*spec);
                    break;
                }
        if (!found) return std::unexpected(bad_input(std::string(what) + ": the device has no tag named '" + name + "'"));
        out.push_back(std::move(*found));
    }
    return out;
}

// Returns an error or nothing. A key that is absent or null leaves the target as it was, so the
// default in the settings struct holds. contains() must come first, since a const object may not
// be indexed by a missing key.
template <class T>
std::optional<CommandError> take(const Json& obj, const char* key, T& into, std::string_view what) {
    if (!obj.contains(key) || obj[key].is_null()) return std::nullopt;
    auto v = read_json<T>(obj[key]);
    if (!v) return bad_input(std::string(what) + "." + key + ": " + v.error());
    into = std::move(*v);
    return std::nullopt;
}

#ifdef VANTREL_HAS_MQTT
// The password is the first line within the first 4096 bytes. A UTF-8 byte order mark and the "\r"
// of a Windows line end are cut, so a file holding the mark, "abc" and "\r\n" gives "abc". Spaces
// stay part of the password.
std::expected<std::string, CommandError> read_password_file(const std::string& path) {
    std::ifstream in(ostra::platform::path_from_utf8(path), std::ios::binary);
    if (!in) return std::unexpected(CommandError(ErrorKind::FileAccess, "Cannot read the broker password file " + path));
    std::string text(4096, '\0');
    in.read(text.data(), std::streamsize(text.size()));
    text.resize(std::size_t(in.gcount()));
    if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
    // Without a newline find() gives npos, and substr() then keeps the whole text.
    text = text.substr(0, text.find('\n'));
    if (text.ends_with('\r')) text.pop_back();
    return text;
}
#endif

}  // namespace

std::expected<RecordSettings, CommandError> record_settings(const Json& r, const Json& device_tags) {
    RecordSettings s;
    auto tags = tags_by_name(r.contains("tags") ? r["tags"] : Json::array(), device_tags, "record");
    if (!tags) return std::unexpected(tags.error());
    s.tags = std::move(*tags);
    // All six reads run, left to right, before the loop looks at the first result. The first error
    // in this order is the one reported, and the partly filled settings are dropped with it.
    for (auto e : {take(r, "interval_ms", s.interval_ms, "record"), take(r, "on_change", s.on_change, "record"),
                   take(r, "deadband", s.deadband, "record"), take(r, "trigger", s.trigger, "record"),
                   take(r, "pre_s", s.pre_s, "record"), take(r, "post_s", s.post_s, "record")})
        if (e) return std::unexpected(*e);
    return s;
}

std::expected<PublishSettings, CommandError> publish_settings(const Json& p, const Json& device_tags) {
    PublishSettings s;
    auto tags = tags_by_name(p.contains("tags") ? p["tags"] : Json::array(), device_tags, "publish");
    if (!tags) return std::unexpected(tags.error());
    s.tags = std::move(*tags);
    // s.password is not among these keys: a workspace can name a password file but not carry the
    // password itself.
    for (auto e : {take(p, "broker", s.broker, "publish"), take(p, "topic", s.topic, "publish"),
                   take(p, "username", s.username, "publish"), take(p, "password_file", s.password_file, "publish"),
                   take(p, "interval_ms", s.interval_ms, "publish"), take(p, "on_change", s.on_change, "publish")})
        if (e) return std::unexpected(*e);
    return s;
}

std::expected<Json, CommandError> start_recording(AppState& state, const std::string& id, const RecordSettings& s,
                                                  const asio::any_io_executor& ex) {
    // The interval runs from 10 ms to one hour, and a value outside is refused rather than moved
    // to the nearest bound.
    if (s.interval_ms < 10 || s.interval_ms > 3600000) return std::unexpected(bad_input("intervalMs must lie within 10 to 3600000"));
    if (s.tags.empty()) return std::unexpected(bad_input("Choose the tags to record"));
    DeviceRecorder::Plan plan;
    plan.device_id = id;
    plan.device_name = state.device_name(id);
    plan.interval = std::chrono::milliseconds(s.interval_ms);
    for (const auto& t : s.tags) {
        auto tag = t.to_tag();
        if (!tag) return std::unexpected(bad_input(tag.error()));
        // A name's type is the CPU's, unknown before its first read: none is stored rather than a wrong one.
        const auto type = tag->symbol.empty() ? std::string(tag->data_type.name()) : std::string();
        // infos and tags grow in step with s.tags, so one index means the same tag in all three.
        // The trigger search below relies on it.
        plan.infos.push_back({t.name.value_or(t.address), t.address, type, ""});
        plan.tags.push_back(std::move(*tag));
    }
    // A trigger wins over on_change: with both set, on_change and its deadband have no effect.
    // With neither, the plan keeps its default trigger.
    if (!s.trigger.empty()) {
        const auto edge = rec::parse_edge_spec(s.trigger);
        if (!edge) return std::unexpected(bad_input("trigger: expected TAG:rising or TAG:falling, not '" + s.trigger + "'"));
        std::optional<std::size_t> at;
        // For "Start:rising" the tag part "Start" is compared with each tag's name and address,
        // and the first match is taken.
        for (std::size_t i = 0; i < s.tags.size() && !at; ++i)
            if (s.tags[i].name.value_or("") == edge->tag || s.tags[i].address == edge->tag) at = i;
        if (!at) return std::unexpected(bad_input("trigger: " + edge->tag + " is not one of the recorded tags"));
        // The type of a tag with a symbol is not known yet, so only an absolute address can be
        // refused here for not being a Bool.
        if (plan.tags[*at].symbol.empty() && plan.tags[*at].data_type != ostra::s7::S7DataType::Bool)
            return std::unexpected(bad_input("trigger: " + edge->tag + " is not a Bool"));
        // The times before and after the edge go from seconds to whole milliseconds: 2.5 gives
        // 2500.
        plan.trigger = {rec::TriggerMode::Edge, 0, *at, edge->edge, std::llround(s.pre_s * 1000), std::llround(s.post_s * 1000)};
    } else if (s.on_change) {
        plan.trigger.mode = rec::TriggerMode::OnChange;
        plan.trigger.deadband = s.deadband;
    }
    if (!state.link(id)) return std::unexpected(CommandError(ErrorKind::NotConnected, "Device '" + id + "' is not connected"));
    {
        std::lock_guard lk(state.recorders_lock);
        // A stopped recorder stays in the map, so finding one is not enough to refuse: only a
        // running one blocks the start. Otherwise the new recorder takes its place below.
        if (auto it = state.recorders.find(id); it != state.recorders.end() && it->second->status().running)
            return std::unexpected(bad_input("Device '" + id + "' is recording already: " + it->second->status().file));
    }
    auto path = recording_path(unused_recording_name(plan.device_name, std::chrono::system_clock::now()));
    if (!path) return std::unexpected(CommandError(ErrorKind::Internal, path.error()));
    plan.path = *path;
    auto made = DeviceRecorder::create(std::move(plan), state.events);
    if (!made) return std::unexpected(made.error());
    {
        std::lock_guard lk(state.recorders_lock);
        state.recorders[id] = *made;
    }
    // Attached after the map entry is made, because stop_recording() looks in the map: a recorder
    // that the session holds can then be found there.
    state.ensure_session(id, ex)->attach("recording", *made);
    return to_json((*made)->status());
}

// Gives nothing if the map holds no recorder for the device. The entry is kept after the stop, so
// a second call finds the same recorder and returns its status again.
std::optional<Json> stop_recording(AppState& state, const std::string& id) {
    std::shared_ptr<DeviceRecorder> r;
    {
        std::lock_guard lk(state.recorders_lock);
        // The copied pointer keeps the recorder alive once the lock is gone, so stop() runs
        // without holding up other devices.
        if (auto it = state.recorders.find(id); it != state.recorders.end()) r = it->second;
    }
    if (!r) return std::nullopt;
    if (auto session = state.session(id)) session->detach("recording");
    // Closed here, whether the session still held it or not: the file is whole when this returns.
    r->stop();
    return to_json(r->status());
}

#ifdef VANTREL_HAS_MQTT

namespace {
// Looks up and removes the job under one lock, so of two callers at the same time only one gets it
// to finish and the other gets null.
std::shared_ptr<TagPublishing> take_publishing(AppState& state, const std::string& id) {
    std::lock_guard lock(state.publishing_lock);
    auto it = state.publishing.find(id);
    if (it == state.publishing.end()) return nullptr;
    auto job = std::move(it->second);
    state.publishing.erase(it);
    return job;
}
}  // namespace

// id and s are taken by value because the coroutine goes on after a suspension, when a caller's
// temporaries may be gone. state is a reference and must outlive the coroutine.
asio::awaitable<std::expected<Json, CommandError>> start_publishing(AppState& state, std::string id, PublishSettings s) {
    if (!state.link(id))
        co_return std::unexpected(CommandError(ErrorKind::NotConnected, "Device '" + id + "' is not connected"));
    if (s.tags.empty()) co_return std::unexpected(bad_input("No tags to publish"));
    auto address = publish::parse_broker_url(s.broker);
    if (!address) co_return std::unexpected(bad_input(address.error()));
    std::vector<PublishedTag> tags;
    for (const auto& t : s.tags) {
        auto tag = t.to_tag();
        if (!tag) co_return std::unexpected(bad_input(tag.error()));
        // A tag without a name, or with an empty one, is published under its address.
        tags.push_back({t.name && !t.name->empty() ? *t.name : t.address, std::move(*tag)});
    }
    publish::PublisherOptions po;
    po.broker.host = address->host;
    po.broker.port = address->port;
    po.broker.tls = address->tls;
    po.broker.username = s.username.value_or("");
    // A password file wins over a password given directly. If it cannot be read, the start fails
    // rather than going on without a password.
    if (s.password_file) {
        auto pw = read_password_file(*s.password_file);
        if (!pw) co_return std::unexpected(pw.error());
        po.broker.password = std::move(*pw);
    } else {
        po.broker.password = s.password.value_or("");
    }
    po.prefix = s.topic;
    po.device = state.device_name(id);
    // A broker lost or back goes to the log, as its own kind.
    po.on_broker = [events = state.events, id, name = po.device](bool up, const std::string& reason) {
        if (!events) return;
        try {
            events->emit("log", {{"device_id", id},
                                 {"kind", "broker"},
                                 {"level", up ? "info" : "error"},
                                 {"message", "[" + name + "] " + (up ? std::string("Broker back") : "Broker lost: " + reason)}});
        } catch (...) {
            // A listener's failure is its own.
        }
    };
    // The backend's publishing keeps its queue in memory: nothing of it is left on disk.
    po.limits.memory = po.limits.total = 100'000;
    // The broker's name is looked up here: on a thread of its own, so this device's
    // thread (and every command on it) goes on meanwhile.
    // Named, not a temporary: g++ 12 destroys a temporary of a full-expression holding a co_await twice.
    auto connect = [po]() mutable { return publish::Publisher::start(std::move(po)); };
    auto publisher = co_await off_thread(std::move(connect));
    if (!publisher) co_return std::unexpected(CommandError(ErrorKind::Broker, publisher.error()));
    // Built from scheme, host and port alone, so the user name and password stay out of it.
    const std::string url = (address->tls ? "mqtts://" : "mqtt://") + address->host + ":" + std::to_string(address->port);
    // Here the interval is moved into range instead of refused: 10 becomes 50 ms, and 5000000
    // becomes one hour.
    PollSettings settings{std::chrono::milliseconds(std::clamp<std::uint32_t>(s.interval_ms, 50, 3'600'000)), s.on_change, 0};
    auto job = TagPublishing::create(std::move(*publisher), std::move(tags), settings, {id, url, s.topic}, state.events);
    if (!job) co_return std::unexpected(bad_input(job.error()));
    // A new start replaces the device's earlier publishing.
    if (auto earlier = take_publishing(state, id)) co_await earlier->finish();
    {
        std::lock_guard lock(state.publishing_lock);
        state.publishing[id] = *job;
    }
    auto ex = co_await asio::this_coro::executor;
    state.ensure_session(id, ex)->attach("publishing", *job);
    co_return (*job)->status();
}

asio::awaitable<bool> stop_publishing(AppState& state, std::string id) {
    auto job = take_publishing(state, id);
    if (!job) co_return false;
    // Detached before finish(), so the session no longer holds the job while it winds down.
    if (auto session = state.session(id)) session->detach("publishing");
    co_await job->finish();
    co_return true;
}

// Not a coroutine: it blocks the calling thread while the queues empty.
void stop_all_publishing(AppState& state) {
    std::unordered_map<std::string, std::shared_ptr<TagPublishing>> all;
    {
        std::lock_guard lock(state.publishing_lock);
        // One swap empties the map, so the sessions and brokers below are dealt with outside the
        // lock.
        all.swap(state.publishing);
    }
    for (auto& [id, job] : all) {
        if (auto session = state.session(id)) session->detach("publishing");
        // Said for all jobs before any waiting begins, so the brokers can take their messages side
        // by side.
        job->say_offline();
    }
    // One grace for all: each "offline" reaches its broker before its connection closes.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // The deadline is shared: three brokers that take nothing cost about 2 seconds together, not
    // 6. Once it has passed, the jobs left are not waited for.
    for (auto& [id, job] : all)
        while (job->broker_status().queued > 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Reached by each job, whether its queue emptied in time or not.
    for (auto& [id, job] : all) job->close_now();
}

#else

namespace {
const CommandError kNoMqttHere{ErrorKind::Internal, "This build has no MQTT publishing (libmosquitto was not found when it was built)"};
}

// Same signatures as in the MQTT build, so callers need no #ifdef of their own. The error arrives
// when the result is awaited.
asio::awaitable<std::expected<Json, CommandError>> start_publishing(AppState&, std::string, PublishSettings) {
    co_return std::unexpected(kNoMqttHere);
}
asio::awaitable<bool> stop_publishing(AppState&, std::string) { co_return false; }
void stop_all_publishing(AppState&) {}

#endif

}  // namespace vantrel
