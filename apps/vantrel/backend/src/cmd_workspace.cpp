// workspace_get and workspace_put: the workspace the backend holds, and what runs now.
#include "vantrel/commands.hpp"
#include "vantrel/off_thread.hpp"
#include "vantrel/wall_clock.hpp"
#include "vantrel/workspace.hpp"
#include "vantrel/workspace_open.hpp"

#include "ostra/platform/utf8_path.hpp"

namespace vantrel {

asio::awaitable<Outcome> cmd_workspace_get(const CommandContext& ctx, const Args&) {
    Json out = Json::object();
    {
        std::lock_guard lk(ctx.state.workspace_lock);
        out["workspace"] = ctx.state.workspace.is_null()
                               ? Json{{"format", kWorkspaceFormat}, {"version", kWorkspaceVersion}, {"devices", Json::array()}}
                               : ctx.state.workspace;
        const auto file = ctx.state.workspace_file.empty() ? default_workspace_file() : ctx.state.workspace_file;
        out["file"] = ostra::platform::path_to_utf8(file);
    }
    out["live"] = live_state(ctx.state);
    co_return out;
}

asio::awaitable<Outcome> cmd_workspace_put(const CommandContext& ctx, const Args& args) {
    auto given = args.get<Json>("workspace");
    if (!given) co_return std::unexpected(given.error());
    auto doc = normalize_workspace(*given);
    if (!doc) co_return std::unexpected(doc.error());
    std::filesystem::path file;
    {
        std::lock_guard lk(ctx.state.workspace_lock);
        ctx.state.workspace = *doc;
        if (ctx.state.workspace_file.empty()) ctx.state.workspace_file = default_workspace_file();
        file = ctx.state.workspace_file;
    }
    // The file is written off the device's and the host's thread.
    // Named, not a temporary: g++ 12 destroys a temporary of a full-expression holding a co_await twice.
    auto save = [file, doc = *doc] { return save_workspace_file(file, doc); };
    auto saved = co_await off_thread(std::move(save));
    if (!saved) co_return std::unexpected(saved.error());
    co_return Json{{"file", ostra::platform::path_to_utf8(file)}, {"saved_ms", now_ms()}};
}

}  // namespace vantrel
