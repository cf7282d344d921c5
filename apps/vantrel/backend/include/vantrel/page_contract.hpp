#pragma once
// What crosses between the backend and a page about a device's acquisition:
// the command and event names, with the form of each payload. The device
// session (device_session.hpp) produces them; the page subscribes instead of
// polling. Keys inside records are snake case; the one error style is
// err / kind / fix (fix only where a setting is known to help).
#include <string_view>

namespace vantrel::contract {

// ---- Commands ----------------------------------------------------------------

// {deviceId, viewId, tags: [{name, address, data_type}], intervalMs?}
//   -> {view_id, tags, interval_ms}
// The page's open view `viewId` (any text the page picks, e.g. a random id per
// view) wants these tags at that interval (100 to 3600000 ms, default 1000);
// it replaces the view's earlier list. A view lives for kViewLeaseMs after its
// last subscribe_tags: a page re-sends it (the same list is cheap) at least
// every kViewRenewMs, so the views of a page that went away end by themselves.
// Errors: argument errors, "Device '<id>' is not connected", an address error.
inline constexpr std::string_view kSubscribeTags = "subscribe_tags";
// {deviceId, viewId} -> null. An unknown view is no error.
inline constexpr std::string_view kUnsubscribeTags = "unsubscribe_tags";
// {} -> Workspace (below) with what runs now.
inline constexpr std::string_view kWorkspaceGet = "workspace_get";
// {workspace: WorkspaceFile} -> {file, saved_ms}. Stores the page's edits in the
// platform's data folder; it starts or stops nothing (the record, publish and
// connect commands do, and the backend notes their settings in the workspace).
inline constexpr std::string_view kWorkspacePut = "workspace_put";

inline constexpr unsigned kViewLeaseMs = 15000;
inline constexpr unsigned kViewRenewMs = 5000;

// ---- Events ------------------------------------------------------------------

// One per poll cycle of a device that has page views, with the views' tags only:
// {device_id, t (ms since the epoch), seq (1, 2, ... per session), latency_ms,
//  interval_ms, late_ms (how long after its time the poll began), err?, kind?, fix? (the cycle's read failed or the link is down),
//  values: [{name, address, data_type, value, quality, err?, kind?, fix?}]}
// `value` is the typed JSON value (numbers as numbers, as `read --json` prints),
// never display text; quality is
//   "good"    read this cycle;
//   "stale"   the read failed or the link is down: value is the last good one (or null);
//   "refused" the PLC refused this item (err/kind/fix say why); value is null.
// A tag is matched by address and data_type; name is the first view's name for it.
inline constexpr std::string_view kDeviceValues = "device-values";
// LinkStatus: {device_id, state, err, kind, fix?, attempt, next_retry_ms}, state one
// of connecting, connected, reconnecting, failed, disconnected. Until the page reads
// these keys the earlier ones (deviceId, error, errorKind, errorFix, nextRetryMs) ride along.
inline constexpr std::string_view kDeviceState = "device-state";
// RecorderStatus, on change and at most once a second while it runs, and once at its end:
// {device_id, file, running, size, duration_s, samples, gaps, tags: [names], err, kind}
inline constexpr std::string_view kRecordingStatus = "recording-status";
// PublishStatus, on change and at most once a second, and once at its end:
// {device_id, running, broker (the URL in use), topic, connected, queued, in_flight,
//  sent, dropped, tags: [names], polls, err, kind, plc_err}
inline constexpr std::string_view kPublishStatus = "publish-status";
// An alarm transition from the session's one evaluation:
// {deviceId, device_id, transition ("raised", "cleared", "acknowledged"), message, alarm: AlarmEntry}
// AlarmEntry: {index, time, tag, kind, limit, limitTag, value, state, active, acknowledged, text}
inline constexpr std::string_view kAlarm = "alarm";
// A line for the log that no command answered, each of its own kind:
// {device_id, kind ("broker", "alarm", ...), level ("info" or "error"), message}
// e.g. "[press-1] Broker lost: connection refused", "[press-1] Broker back".
inline constexpr std::string_view kLog = "log";

// ---- Workspace ---------------------------------------------------------------

// WorkspaceFile, version 2 (version 1 files load as they are; a device without the
// version 2 keys simply neither connects, records nor publishes at start):
// {format: "vantrel-workspace", version: 2, devices: [{
//    id, label, host, port, rack, slot, ... every other key of version 1 kept as given
//    (timeout_ms, family, connection_type, local_tsap, remote_tsap, poll_ms, layout),
//    tags: [{id, name, address, data_type, unit?, alarm?: {high?, low?, hysteresis?, delay_s?}, ...}],
//    name?: "press-1"          file- and topic-safe; default: the label made so
//    connect?: true            connect when the workspace is opened
//    record?: {tags: [names], interval_ms?, on_change?, deadband?, trigger?: "TAG:rising",
//              pre_s?, post_s?}                                   present: recording runs
//    publish?: {broker: "mqtt://HOST:PORT", topic?: "vantrel", tags: [names], on_change?,
//               interval_ms?, username?, password_file?: "/path"} present: publishing runs
//  }]}
// A broker password is never stored in the workspace, only the path of a file holding it.
//
// Workspace (workspace_get): {workspace: WorkspaceFile, file, live: [{
//    device_id, name, link: LinkStatus, values: [as in device-values, the last cycle's],
//    recording: RecorderStatus | null, publishing: PublishStatus | null,
//    alarms: [AlarmEntry] (active or unacknowledged ones)}]}

}  // namespace vantrel::contract
