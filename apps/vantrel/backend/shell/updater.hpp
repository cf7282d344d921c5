#pragma once
// Checks the update endpoint and installs a signed newer executable. Blocking:
// call from a worker thread.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "update_manifest.hpp"

namespace vantrel::shell {

struct UpdaterConfig {
    std::string endpoint;         // with {{target}}, {{arch}}, {{current_version}}
    std::string public_key;       // minisign public key, any form parse_public_key takes
    std::string current_version;  // what the running build is
    std::string target;           // operating system name
    std::string arch;             // processor architecture
};

// The configuration this build was made with.
UpdaterConfig built_in_updater_config();

// An offer only for a version newer than the running one.
std::expected<std::optional<UpdateManifest>, std::string> check_for_update(const UpdaterConfig& config);

struct InstallObserver {
    std::function<void(std::optional<std::uint64_t> total)> on_start;
    std::function<void(std::size_t chunk)> on_progress;
    std::function<void()> on_finish;  // download complete; verification and install follow
};

// Downloads, verifies against the configured key, then replaces executable.
// Nothing is written unless the signature verifies.
std::expected<void, std::string> download_and_install(const UpdaterConfig& config, const UpdateManifest& offer,
                                                      const std::filesystem::path& executable,
                                                      const InstallObserver& observer);

}  // namespace vantrel::shell
