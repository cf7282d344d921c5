#pragma once
// The workspace the backend holds: every device with its connection, tags and
// alarms, and (version 2) whether it connects, records and publishes when the
// workspace is opened. Version 1 files load as they are. A broker password is
// never part of it, only the path of a file that holds one.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "vantrel/dispatch.hpp"

namespace vantrel {

inline constexpr std::string_view kWorkspaceFormat = "vantrel-workspace";
inline constexpr int kWorkspaceVersion = 2;

// A name fit for a file name and an MQTT topic level: letters, digits, '-' and '_'
// kept, every other run of characters one '-', at most 64; "device" when nothing is left.
std::string safe_device_name(std::string_view label);

// A workspace document as stored: checked, version 2, each device with its "name"
// (given and made safe, else from its label). A bare list of devices is taken too.
std::expected<Json, CommandError> normalize_workspace(const Json& doc);
std::expected<Json, CommandError> read_workspace_file(const std::filesystem::path& file);
// Written through a temporary file and a rename; the error carries its kind (a full disk …).
std::expected<void, CommandError> save_workspace_file(const std::filesystem::path& file, const Json& doc);
// "workspace.json" in the platform's data folder.
std::filesystem::path default_workspace_file();

// The device with that id, or null.
const Json* workspace_device(const Json& doc, std::string_view id);

}  // namespace vantrel
