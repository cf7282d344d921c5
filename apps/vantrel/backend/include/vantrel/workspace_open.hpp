#pragma once
// Opening a workspace in the backend: every device with "connect" connects,
// its tags' alarms are set, and its "record" and "publish" start, with no page
// attached. Each step that fails is reported and the others go on.
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "vantrel/app_state.hpp"

namespace vantrel {

// The alarms of a workspace device's tags, in the form set_alarms takes.
Json workspace_alarm_specs(const Json& device);

// What went wrong, one line per failed step ("[press-1] record: …"); empty when all started.
asio::awaitable<std::vector<std::string>> open_workspace(AppState& state, Json doc);

// What runs now, per device that has a session, as workspace_get shows it.
Json live_state(AppState& state);

}  // namespace vantrel
