// snapshot_take, snapshot_list, snapshot_read, snapshot_delete, snapshot_compare and
// snapshot_restore: the page's snapshots of a device's data by the names of its
// project files, kept in the snapshots folder.
#include "ostra/platform/file_replace.hpp"
#include "ostra/platform/utf8_path.hpp"
#include "vantrel/commands.hpp"
#include "vantrel/layout_input.hpp"
#include "vantrel/snapshot_files.hpp"
#include "vantrel/snapshot_link.hpp"

namespace vantrel {

namespace {

namespace snap = vantrel::snapshot;

// An argument that may be absent or null.
const Json* optional_json(const Args& args, std::string_view key, Json& holder) {
    // A failed get and a JSON null both end in nullptr, so leaving out `label` and sending it as
    // null read the same. The value is moved into the caller's holder and the result points at it,
    // so the holder must outlive the pointer.
    auto raw = args.get<Json>(key);
    if (!raw || raw->is_null()) return nullptr;
    holder = std::move(*raw);
    return &holder;
}

// Absent, null and [] all give an empty list, so callers cannot tell them apart. One entry that is
// not a string refuses the whole list: ["A", 3] is an error, not a list of just A. Order and
// duplicates are kept.
std::expected<std::vector<std::string>, CommandError> names_arg(const Args& args, std::string_view key) {
    Json holder;
    const auto* j = optional_json(args, key, holder);
    std::vector<std::string> out;
    if (!j) return out;
    if (!j->is_array()) return std::unexpected(bad_input("`" + std::string(key) + "` is not a list of names"));
    for (const auto& n : *j) {
        if (!n.is_string()) return std::unexpected(bad_input("`" + std::string(key) + "` is not a list of names"));
        out.push_back(n.get<std::string>());
    }
    return out;
}

// Tells a missing file from an unreadable one: the first is bad input, the second a FileAccess
// error with the reader's reason. With an error code, exists does not throw; a check that fails
// gives false and is reported as no such snapshot.
std::expected<std::string, CommandError> read_file_text(const std::filesystem::path& path, const std::string& file) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return std::unexpected(bad_input("No snapshot named " + file));
    auto text = read_snapshot_text(path);
    if (!text) return std::unexpected(CommandError(ErrorKind::FileAccess, file + ": " + text.error()));
    return std::move(*text);
}

// Goes from name to path to text to snapshot, and the first step that fails decides the error. A
// refused name and a text that does not parse are bad input, while read_file_text's error passes
// through with its own kind. snapshot_path comes first, so no file is opened under a name it
// refuses.
std::expected<snap::Snapshot, CommandError> load_snapshot(const std::string& file) {
    auto path = snapshot_path(file);
    if (!path) return std::unexpected(bad_input(path.error()));
    auto text = read_file_text(*path, file);
    if (!text) return std::unexpected(text.error());
    auto s = snap::parse_snapshot(*text);
    if (!s) return std::unexpected(bad_input(file + ": " + s.error()));
    return std::move(*s);
}

// Sends the number of members of a block, not the members themselves; snapshot_read returns the
// stored text. A block without a number carries null.
Json block_summary(const snap::Snapshot& s) {
    Json out = Json::array();
    for (const auto& b : s.blocks)
        out.push_back({{"name", b.name},
                       {"number", b.number ? Json(*b.number) : Json(nullptr)},
                       {"state", std::string(snap::state_name(b.state))},
                       {"note", b.note},
                       {"members", b.members.size()}});
    return out;
}

// One side of a comparison, as the page names it.
struct SideSpec {
    // side_spec fills this or `device`, never both. cmd_snapshot_compare later fills it for a
    // device side too.
    std::optional<snap::Snapshot> snapshot;  // a file, or the start values
    std::string device;                      // the PLC now, through this device's connection
    // The names to read the device by; empty when the page gave no layout or a null one.
    std::optional<ostra::layout::Project> layout;
    std::string label;
};

// The forms are tried in a fixed order and the first that fits wins: with both `file` and
// `deviceId` as strings, the file is loaded and the device ignored. A device side comes back
// without a snapshot, because reading the PLC is left to cmd_snapshot_compare.
std::expected<SideSpec, CommandError> side_spec(const Json& j, std::string_view which) {
    const auto bad = bad_input("`" + std::string(which) + "` is not {file}, {startValues: layout} or {deviceId, layout}");
    if (!j.is_object()) return std::unexpected(bad);
    SideSpec side;
    // j is const, so operator[] cannot add a missing key and contains has to come first. A `file`
    // that is not a string falls through: {"file": null, "deviceId": "p1"} is a device side.
    if (j.contains("file") && j["file"].is_string()) {
        auto s = load_snapshot(j["file"].get<std::string>());
        if (!s) return std::unexpected(s.error());
        side.snapshot = std::move(*s);
        side.label = j["file"].get<std::string>();
        return side;
    }
    // Here the key alone picks the form. A value that project_from_json refuses ends in its error
    // and does not fall through to `deviceId`.
    if (j.contains("startValues")) {
        auto project = project_from_json(j["startValues"]);
        if (!project) return std::unexpected(project.error());
        auto s = snap::start_values(*project);
        if (!s) return std::unexpected(bad_input(s.error()));
        side.snapshot = std::move(*s);
        side.label = "start values";
        return side;
    }
    if (j.contains("deviceId") && j["deviceId"].is_string()) {
        side.device = j["deviceId"].get<std::string>();
        side.label = "PLC now";
        if (j.contains("layout") && !j["layout"].is_null()) {
            auto project = project_from_json(j["layout"]);
            if (!project) return std::unexpected(project.error());
            side.layout = std::move(*project);
        }
        return side;
    }
    return std::unexpected(bad);
}

}  // namespace

// The arguments and the plan are settled before the client is looked up, and the file is written
// only after the read has succeeded, so a failed read leaves no new snapshot behind.
asio::awaitable<Outcome> cmd_snapshot_take(const CommandContext& ctx, const Args& args) {
    auto a = args.read<std::string, Json>("deviceId", "layout");
    if (!a) co_return std::unexpected(a.error());
    const auto& [device, layout] = *a;
    auto only = names_arg(args, "only");
    if (!only) co_return std::unexpected(only.error());
    Json holder;
    // A label that is absent, null or not a string, such as 5, falls back to the device id without
    // an error. `host` is treated alike, with an empty string in its place.
    const auto* label_arg = optional_json(args, "label", holder);
    const std::string label = label_arg && label_arg->is_string() ? label_arg->get<std::string>() : device;
    Json host_holder;
    const auto* host_arg = optional_json(args, "host", host_holder);
    const std::string host = host_arg && host_arg->is_string() ? host_arg->get<std::string>() : std::string();

    auto project = project_from_json(layout);
    if (!project) co_return std::unexpected(project.error());
    auto plan = snap::plan_from_project(*project, *only);
    if (!plan) co_return std::unexpected(bad_input(plan.error()));
    auto client = ctx.state.client(device);
    if (!client) co_return std::unexpected(client.error());
    // The lambda captures by reference; `device` refers into this coroutine's frame, which stays
    // alive while take is awaited. emit swallows what a sink throws, so a failing listener does
    // not break off the read.
    auto s = co_await snap::take(**client, *plan, host, [&](const snap::Progress& p) {
        ctx.emit("snapshot_progress", {{"deviceId", device},
                                       {"blocksDone", p.blocks_done},
                                       {"blocks", p.blocks},
                                       {"membersDone", p.members_done},
                                       {"members", p.members}});
    });
    if (!s) co_return std::unexpected(CommandError(s.error()));

    std::error_code ec;
    // ec is not looked at: a folder that already exists is no error, and a failed write below
    // returns its own.
    std::filesystem::create_directories(snapshots_dir(), ec);
    // The time is taken after the read, so the name follows the end of the take and not its start.
    const auto file = unused_snapshot_name(label, std::chrono::system_clock::now());
    const auto text = snap::to_json(*s).dump(2) + "\n";
    // A view into `text`, which must stay alive and unchanged until replace_file returns.
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    if (auto w = ostra::platform::replace_file(snapshots_dir() / file, bytes); !w)
        co_return std::unexpected(file_error("Cannot save the snapshot " + file + ": ", w.error()));
    co_return Json{{"file", file}, {"members", s->member_count()}, {"blocks", block_summary(*s)}};
}

// Loads and parses each listed file in full, so the cost grows with the size of the snapshots and
// not just with their number. One that fails costs only its own row's details, not the list.
Outcome cmd_snapshot_list(const Args&) {
    Json out = Json::array();
    for (const auto& f : list_snapshot_files()) {
        Json row = {{"file", f.file}, {"size", f.size}, {"modified", f.modified_ms}};
        // A file that no longer reads as a snapshot is listed with the reason, so it can be deleted.
        auto s = load_snapshot(f.file);
        if (s) {
            row["taken"] = s->taken;
            row["host"] = s->host;
            row["serial_number"] = s->identity ? Json(s->identity->serial_number) : Json(nullptr);
            row["module_name"] = s->identity ? Json(s->identity->module_name) : Json(nullptr);
            row["members"] = s->member_count();
            // Set to null on purpose: `error` is in both kinds of row, and null marks one that was
            // read.
            row["error"] = nullptr;
        } else {
            // Such a row has only file, size, modified and error; `taken`, `host`, `members` and
            // the identity keys are absent, not null.
            row["error"] = s.error().text;
        }
        out.push_back(std::move(row));
    }
    return out;
}

// Returns the stored text without parsing it, so a file that snapshot_list shows with a parse
// error can still be looked at.
Outcome cmd_snapshot_read(const Args& args) {
    auto file = args.get<std::string>("file");
    if (!file) return std::unexpected(file.error());
    auto path = snapshot_path(*file);
    if (!path) return std::unexpected(bad_input(path.error()));
    auto text = read_file_text(*path, *file);
    if (!text) return std::unexpected(text.error());
    return Json{{"name", *file}, {"text", *text}};
}

// Works on the path alone and never loads the snapshot, so a file that does not parse can be
// removed like any other.
Outcome cmd_snapshot_delete(const Args& args) {
    auto file = args.get<std::string>("file");
    if (!file) return std::unexpected(file.error());
    auto path = snapshot_path(*file);
    if (!path) return std::unexpected(bad_input(path.error()));
    std::error_code ec;
    // remove gives false both when nothing was there and when it failed, and ec tells the two
    // apart: clear means no such snapshot, set means a FileAccess error with the system's message.
    if (!std::filesystem::remove(*path, ec))
        return std::unexpected(ec ? CommandError(ErrorKind::FileAccess, "Cannot delete " + *file + ": " + ec.message()) : bad_input("No snapshot named " + *file));
    return Json{{"file", *file}};
}

// Both sides are checked before a PLC is read, so a malformed `b` costs no read for `a`. Device
// sides are read one after the other, so two PLCs are not sampled at the same moment.
asio::awaitable<Outcome> cmd_snapshot_compare(const CommandContext& ctx, const Args& args) {
    auto a = args.read<Json, Json>("a", "b");
    if (!a) co_return std::unexpected(a.error());
    auto left = side_spec(std::get<0>(*a), "a");
    if (!left) co_return std::unexpected(left.error());
    auto right = side_spec(std::get<1>(*a), "b");
    if (!right) co_return std::unexpected(right.error());
    for (auto* side : {&*left, &*right}) {
        if (side->snapshot) continue;
        // The PLC is read by the files' names, or else by the other side's members.
        const auto* other = side == &*left ? &*right : &*left;
        snap::Plan plan;
        if (side->layout) {
            auto p = snap::plan_from_project(*side->layout);
            if (!p) co_return std::unexpected(bad_input(p.error()));
            plan = std::move(*p);
        } else if (other->snapshot) {
            // With a = {file} and b = {deviceId} without a layout, the loop skips `a`, finds no
            // layout on `b` and plans the read of `b` from the snapshot loaded for `a`.
            plan = snap::plan_from_snapshot(*other->snapshot);
        } else {
            co_return std::unexpected(bad_input("comparing two PLCs needs the files' layout for one of them"));
        }
        auto client = ctx.state.client(side->device);
        if (!client) co_return std::unexpected(client.error());
        auto s = co_await snap::take(**client, plan, std::string());
        if (!s) co_return std::unexpected(CommandError(s.error()));
        side->snapshot = std::move(*s);
    }
    // The loop has returned early or filled each empty side, so both optionals hold a value here.
    const auto diffs = snap::compare(*left->snapshot, *right->snapshot);
    Json d = Json::array();
    for (const auto& x : diffs) d.push_back(snap::to_json(x));
    co_return Json{{"a", left->label}, {"b", right->label}, {"equal", diffs.empty()}, {"differences", d}};
}

// The snapshot is loaded and parsed before the client is looked up, so a bad file is reported
// without a connection. `dryRun` is read together with `deviceId` and `file`, not as an option
// with a default, and goes to both restore and the reply.
asio::awaitable<Outcome> cmd_snapshot_restore(const CommandContext& ctx, const Args& args) {
    auto a = args.read<std::string, std::string, bool>("deviceId", "file", "dryRun");
    if (!a) co_return std::unexpected(a.error());
    const auto& [device, file, dry_run] = *a;
    auto only = names_arg(args, "only");
    if (!only) co_return std::unexpected(only.error());
    Json holder;
    const auto* force = optional_json(args, "force", holder);
    // Stricter than `label` in snapshot_take: "true" or 1 is refused and not quietly read as
    // false. Absent or null means false.
    if (force && !force->is_boolean()) co_return std::unexpected(bad_input("`force` is not true or false"));
    auto s = load_snapshot(file);
    if (!s) co_return std::unexpected(s.error());
    auto client = ctx.state.client(device);
    if (!client) co_return std::unexpected(client.error());
    snap::RestoreOptions o{*only, force && force->get<bool>(), nullptr};
    auto r = co_await snap::restore(**client, *s, o, dry_run);
    if (!r) co_return std::unexpected(CommandError(r.error()));
    auto out = snap::to_json(*r, dry_run);
    // The identity stored in the file, not that of the connected device; null when the snapshot
    // holds none.
    out["identity"] = s->identity ? Json{{"serial_number", s->identity->serial_number},
                                         {"module_name", s->identity->module_name},
                                         {"order_number", s->identity->order_number}}
                                  : Json(nullptr);
    co_return out;
}

}  // namespace vantrel
