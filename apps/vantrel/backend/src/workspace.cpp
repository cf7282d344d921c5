/*
 * Loads, checks and saves the workspace, a JSON document with a list of devices.
 * read_workspace_file() parses the text and passes it to normalize_workspace(), which accepts
 * either a bare list or a marked object and returns one shape with the current format, version and
 * cleaned device names. A document that is refused comes back as a CommandError saying what is
 * wrong and, where it applies, in which device. save_workspace_file() writes what it is given
 * without checking it, and workspace_device() finds a device by its id.
 */
#include "vantrel/workspace.hpp"

#include <fstream>
#include <sstream>

#include "ostra/platform/app_dirs.hpp"
#include "ostra/platform/file_replace.hpp"
#include "ostra/platform/utf8_path.hpp"
#include "vantrel/json_text.hpp"

namespace vantrel {

// Each run of other characters between kept ones becomes a single dash, and runs at either end
// vanish: " Press 1 / Hall " gives "Press-1-Hall". Bytes outside ASCII count as other characters.
// Different labels can give the same name, so the id remains the key of a device.
std::string safe_device_name(std::string_view label) {
    std::string out;
    bool gap = false;
    for (unsigned char c : label) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (keep) {
            if (gap && !out.empty()) out += '-';
            gap = false;
            out += char(c);
        } else {
            gap = true;
        }
        if (out.size() >= 64) break;
    }
    return out.empty() ? "device" : out;
}

namespace {
CommandError bad(std::string text) { return CommandError(ErrorKind::BadInput, "Not a workspace: " + std::move(text)); }

// The version 2 keys of a device, checked for their form; the rest is the page's and kept as given.
std::optional<CommandError> check_device(const Json& d, std::size_t n) {
    const auto where = "device " + std::to_string(n) + ": ";
    // d is const, and operator[] on a const object must not be given a missing key, so contains()
    // has to come first here and in the checks below.
    if (!d.contains("id") || !d["id"].is_string() || d["id"].get_ref<const std::string&>().empty())
        return bad(where + "no id");
    if (d.contains("connect") && !d["connect"].is_boolean()) return bad(where + "connect must be true or false");
    for (const char* key : {"record", "publish"}) {
        // A null record or publish counts as not given.
        if (!d.contains(key) || d[key].is_null()) continue;
        const auto& r = d[key];
        if (!r.is_object()) return bad(where + key + " must be an object");
        if (r.contains("tags") && !r["tags"].is_array()) return bad(where + key + ".tags must be a list of tag names");
    }
    if (d.contains("publish") && d["publish"].is_object()) {
        const auto& p = d["publish"];
        if (!p.contains("broker") || !p["broker"].is_string()) return bad(where + "publish.broker must be a URL");
        // A password is read from a file when publishing starts; it never sits in the workspace.
        if (p.contains("password")) return bad(where + "publish.password: give password_file, the path of a file holding it");
    }
    return std::nullopt;
}
}  // namespace

// An object keeps its unknown top-level keys, because doc starts as a copy of it; a bare list
// starts from an empty object. Format, version and devices are overwritten at the end in both
// cases.
std::expected<Json, CommandError> normalize_workspace(const Json& in) {
    Json doc = Json::object();
    const Json* devices = nullptr;
    if (in.is_array()) {
        devices = &in;
    } else if (in.is_object()) {
        if (!in.contains("format") || in["format"] != kWorkspaceFormat) return std::unexpected(bad("it names no Vantrel workspace"));
        // A missing or non-numeric version passes. The comparison is made on doubles, so a
        // fraction above the current version is refused too.
        if (in.contains("version") && in["version"].is_number() && in["version"].get<double>() > kWorkspaceVersion)
            return std::unexpected(bad("it is of a newer version (" + in["version"].dump() + "); this version reads up to " +
                                       std::to_string(kWorkspaceVersion)));
        doc = in;
        if (in.contains("devices")) devices = &in["devices"];
    } else {
        return std::unexpected(bad("it is neither an object nor a list of devices"));
    }
    if (!devices || !devices->is_array()) return std::unexpected(bad("it holds no list of devices"));
    Json list = Json::array();
    for (std::size_t i = 0; i < devices->size(); ++i) {
        Json d = (*devices)[i];
        if (!d.is_object()) return std::unexpected(bad("device " + std::to_string(i + 1) + " is not an object"));
        if (auto e = check_device(d, i + 1)) return std::unexpected(*e);
        // The name is taken from name, then label, then id, and the first one that is a string
        // wins, even an empty one, which becomes "device". The id can be read unchecked, as
        // check_device() has already required it to be a string.
        std::string given;
        if (d.contains("name") && d["name"].is_string()) given = d["name"].get<std::string>();
        else if (d.contains("label") && d["label"].is_string()) given = d["label"].get<std::string>();
        else given = d["id"].get<std::string>();
        d["name"] = safe_device_name(given);
        list.push_back(std::move(d));
    }
    doc["format"] = kWorkspaceFormat;
    doc["version"] = kWorkspaceVersion;
    doc["devices"] = std::move(list);
    return doc;
}

std::expected<Json, CommandError> read_workspace_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::unexpected(CommandError(ErrorKind::FileAccess, "Cannot open the workspace " +
                                                                       ostra::platform::path_to_utf8(file)));
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = parse_json_keeping_duplicates(text.str());
    if (!parsed) return std::unexpected(bad(parsed.error()));
    return normalize_workspace(*parsed);
}

std::expected<void, CommandError> save_workspace_file(const std::filesystem::path& file, const Json& doc) {
    std::error_code ec;
    // The error is not reported here: with ec the call does not throw, even for a bare file name
    // whose parent path is empty. A directory that is really missing makes the write below fail.
    std::filesystem::create_directories(file.parent_path(), ec);
    const auto text = doc.dump(2) + "\n";
    auto written = ostra::platform::replace_file(
        file, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    if (!written) {
        // The error arrives as text, so a full disk is recognised by its wording; other texts
        // count as FileAccess.
        const bool full = written.error().find("No space") != std::string::npos;
        return std::unexpected(CommandError(full ? ErrorKind::DiskFull : ErrorKind::FileAccess,
                                            "Cannot save the workspace " + ostra::platform::path_to_utf8(file) + ": " +
                                                written.error()));
    }
    return {};
}

std::filesystem::path default_workspace_file() {
    const auto data = ostra::platform::app_data_dir();
    // Without an app data directory the workspace goes under the temp directory.
    return (data.empty() ? std::filesystem::temp_directory_path() / "vantrel" : data) / "workspace.json";
}

// The pointer leads into doc, so doc must outlive it and stay unchanged meanwhile. With duplicate
// ids the first device wins.
const Json* workspace_device(const Json& doc, std::string_view id) {
    if (!doc.is_object() || !doc.contains("devices") || !doc["devices"].is_array()) return nullptr;
    for (const auto& d : doc["devices"])
        if (d.is_object() && d.contains("id") && d["id"].is_string() && d["id"].get_ref<const std::string&>() == id) return &d;
    return nullptr;
}

}  // namespace vantrel
