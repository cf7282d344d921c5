// subscribe_tags and unsubscribe_tags: the page's open views of a device, fed by
// the device's session through "device-values" instead of a poll of their own.
#include "vantrel/commands.hpp"
#include "vantrel/page_contract.hpp"
#include "vantrel/page_views.hpp"
#include "vantrel/records.hpp"

namespace vantrel {

namespace {
// Null both when nothing is attached under "views" and when the object there is of another type,
// so callers must test the result.
std::shared_ptr<PageViews> views_of(DeviceSession& session) {
    return std::dynamic_pointer_cast<PageViews>(session.find("views"));
}
}  // namespace

// The interval, the connection and the tags are checked before ensure_session, so a refused
// request creates no session and changes no view. One tag that does not parse refuses the whole
// list.
asio::awaitable<Outcome> cmd_subscribe_tags(const CommandContext& ctx, const Args& args) {
    auto a = args.read<std::string, std::string, std::vector<TagSpec>>("deviceId", "viewId", "tags");
    if (!a) co_return std::unexpected(a.error());
    auto& [id, view, specs] = *a;
    std::uint32_t interval_ms = 1000;
    // Absent or null keeps 1000 ms. Anything else must read as an unsigned number, so "fast" is an
    // error and not the default.
    if (auto raw = args.get<Json>("intervalMs"); raw && !raw->is_null()) {
        auto iv = args.get<std::uint32_t>("intervalMs");
        if (!iv) co_return std::unexpected(iv.error());
        interval_ms = *iv;
    }
    // Both bounds are allowed: 100 passes, 99 does not.
    if (interval_ms < 100 || interval_ms > 3600000) co_return std::unexpected(bad_input(std::string("intervalMs must lie within 100 to 3600000")));
    if (!ctx.state.link(id)) co_return std::unexpected(CommandError(ErrorKind::NotConnected, "Device '" + id + "' is not connected"));
    std::vector<ViewTag> tags;
    for (const auto& s : specs) {
        auto tag = s.to_tag();
        if (!tag) co_return std::unexpected(bad_input(tag.error()));
        tags.push_back({s.name.value_or(s.address), s.address, std::move(*tag)});
    }
    auto session = ctx.state.ensure_session(id, co_await asio::this_coro::executor);
    auto views = views_of(*session);
    const bool fresh = !views;
    if (fresh) views = std::make_shared<PageViews>(id, ctx.state.events, std::chrono::milliseconds(contract::kViewLeaseMs));
    // Counted now because the next line moves the list away.
    const auto count = tags.size();
    const bool changed = views->subscribe(view, std::move(tags), std::chrono::milliseconds(interval_ms));
    // A renewal with the same list costs no read; new tags are read at once.
    if (fresh) session->attach("views", views);
    else if (changed) session->replan();
    co_return Json{{"view_id", view}, {"tags", count}, {"interval_ms", interval_ms}};
}

// Looks the session up without creating one, and an unknown device or view still gets the null
// reply. The views are detached only when unsubscribe returns true and done() holds after it,
// which is why the two calls stand in this order.
asio::awaitable<Outcome> cmd_unsubscribe_tags(const CommandContext& ctx, const Args& args) {
    auto a = args.read<std::string, std::string>("deviceId", "viewId");
    if (!a) co_return std::unexpected(a.error());
    auto& [id, view] = *a;
    if (auto session = ctx.state.session(id))
        if (auto views = views_of(*session); views && views->unsubscribe(view) && views->done()) session->detach("views");
    co_return Json(nullptr);
}

}  // namespace vantrel
