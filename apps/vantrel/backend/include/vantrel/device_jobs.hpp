#pragma once
// Starting and stopping what a device's session feeds: its recording and its
// publishing, from the settings record_start / publish_start take and a
// workspace's "record" / "publish" hold. Both attach to the device's session.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "vantrel/app_state.hpp"
#include "vantrel/json_read.hpp"
#include "vantrel/tag_values.hpp"

namespace vantrel {

struct RecordSettings {
    std::vector<TagSpec> tags;
    std::uint32_t interval_ms = 1000;
    bool on_change = false;
    double deadband = 0;
    std::string trigger;  // "TAG:rising" or "TAG:falling", TAG a name or address of the tags
    double pre_s = 0, post_s = 0;
};

struct PublishSettings {
    std::string broker;  // mqtt://HOST[:PORT] or mqtts://
    std::string topic = "vantrel";
    std::optional<std::string> username;
    std::optional<std::string> password;       // for this run only; never stored
    std::optional<std::string> password_file;  // read when publishing starts
    std::vector<TagSpec> tags;
    std::uint32_t interval_ms = 1000;
    bool on_change = false;
};

// Opens a link to the device and registers it in its session: the connect command's work.
asio::awaitable<std::expected<Json, CommandError>> connect_device(AppState& state, std::string id, DeviceConfig config,
                                                                       Json raw = Json());

// The keys of a workspace's "record" and "publish" objects; tags there are names,
// turned into TagSpecs by the device's tag list.
std::expected<RecordSettings, CommandError> record_settings(const Json& record, const Json& device_tags);
std::expected<PublishSettings, CommandError> publish_settings(const Json& publish, const Json& device_tags);

// The status of the new recording. Fails when the device has no link or records already.
std::expected<Json, CommandError> start_recording(AppState& state, const std::string& id, const RecordSettings& s,
                                                  const asio::any_io_executor& ex);
// Stops and closes the recording; its last status, or null when there was none.
std::optional<Json> stop_recording(AppState& state, const std::string& id);

// Connects to the broker off the device's thread; the status of the new publishing.
asio::awaitable<std::expected<Json, CommandError>> start_publishing(AppState& state, std::string id, PublishSettings s);
// Tells the publishing to end: "offline", the queue drained for up to 2 s, then closed.
asio::awaitable<bool> stop_publishing(AppState& state, std::string id);
// Every publishing ended at once, for the end of the process: each says "offline" before it closes.
void stop_all_publishing(AppState& state);

}  // namespace vantrel
