/*
 * Remembers one certificate fingerprint per device in a text file and judges a presented one
 * against it. Each lookup or check loads the whole file into a map, so nothing is cached between
 * calls. A check that pins a new fingerprint writes the whole map back before giving its verdict.
 */
#include "secure/trust_store.hpp"

#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

#include "ostra/platform/app_dirs.hpp"
#include "ostra/platform/file_replace.hpp"

namespace ostra::s7::secure {

namespace {

// "device fingerprint" lines; a line that is not two words is kept as it is but not used.
std::expected<std::map<std::string, std::string>, std::string> load(const std::filesystem::path& file) {
    std::map<std::string, std::string> pins;
    std::error_code ec;
    // A missing file counts as an empty store, so the first check can create it.
    if (!std::filesystem::exists(file, ec)) return pins;
    std::ifstream in(file);
    if (!in) return std::unexpected("cannot read the trusted certificates in " + file.string());
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string device, fp;
        // Splits at whitespace, so a device name must contain none; for a repeated device the last
        // line wins.
        if (words >> device >> fp) pins[device] = fp;
    }
    return pins;
}

std::expected<void, std::string> save(const std::filesystem::path& file, const std::map<std::string, std::string>& pins) {
    std::string text = "# CPU certificates trusted on first use: device, SHA-256 fingerprint\n";
    for (const auto& [device, fp] : pins) text += device + " " + fp + "\n";
    std::error_code ec;
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
    auto written = ostra::platform::replace_file(
        file, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    if (!written) return std::unexpected("cannot keep the CPU's certificate in " + file.string() + ": " + written.error());
    return {};
}

}  // namespace

std::expected<std::optional<std::string>, std::string> TrustStore::kept(const std::string& device) const {
    auto pins = load(file_);
    if (!pins) return std::unexpected(pins.error());
    if (auto it = pins->find(device); it != pins->end()) return it->second;
    return std::nullopt;
}

std::expected<TrustVerdict, std::string> TrustStore::check(const std::string& device, const std::string& fingerprint,
                                                           bool accept_new) const {
    auto pins = load(file_);
    if (!pins) return std::unexpected(pins.error());
    const auto it = pins->find(device);
    if (it != pins->end() && it->second == fingerprint) return TrustVerdict{TrustVerdict::Known, it->second};
    // Returns before anything is written, so the old pin stays until a call with accept_new.
    if (it != pins->end() && !accept_new) return TrustVerdict{TrustVerdict::Changed, it->second};
    // Copied before the assignment below overwrites the entry it points to.
    const auto before = it != pins->end() ? it->second : std::string();
    (*pins)[device] = fingerprint;
    if (auto saved = save(file_, *pins); !saved) return std::unexpected(saved.error());
    // A loaded fingerprint has at least one character, so an empty one here means the device had
    // no entry.
    return TrustVerdict{before.empty() ? TrustVerdict::FirstUse : TrustVerdict::Accepted, before};
}

std::filesystem::path default_trust_file() {
    const auto dir = ostra::platform::app_data_dir();
    // An empty directory stays an empty path; appending the name would give a file relative to the
    // working directory.
    return dir.empty() ? std::filesystem::path() : dir / "trusted-cpus.txt";
}

}  // namespace ostra::s7::secure
