// set_alarms, list_alarms, acknowledge_alarm and acknowledge_all_alarms: the
// page's limit alarms of one device, evaluated by the device's session.
#include <chrono>

#include "vantrel/commands.hpp"
#include "vantrel/device_alarms.hpp"
#include "vantrel/wall_clock.hpp"

namespace vantrel {

namespace {

// Returns a shared_ptr copied under alarms_lock, so a caller can go on using the alarms after the
// lock is gone, even if cmd_set_alarms erases or replaces the entry meanwhile. The lock guards the
// map here, not the DeviceAlarms itself. Null when the device has no entry.
std::shared_ptr<DeviceAlarms> alarms_of(AppState& state, const std::string& id) {
    std::lock_guard lk(state.alarms_lock);
    auto it = state.alarms.find(id);
    return it == state.alarms.end() ? nullptr : it->second;
}

// An acknowledgement of one alarm or all; the device must have alarms.
asio::awaitable<Outcome> acknowledge(const CommandContext& ctx, const std::string& id, std::optional<std::size_t> alarm) {
    auto alarms = alarms_of(ctx.state, id);
    if (!alarms) co_return std::unexpected(bad_input("Device '" + id + "' has no alarms"));
    auto notices = alarms->acknowledge(alarm, now_ms());
    if (!notices) co_return std::unexpected(bad_input(notices.error()));
    announce_alarms(ctx, id, *notices);
    co_return alarms->list();
}

}  // namespace

void announce_alarms(const CommandContext& ctx, const std::string& device_id, const std::vector<AlarmNotice>& notices) {
    if (notices.empty()) return;
    // The session sends the events and hands the changes to its recording.
    if (auto session = ctx.state.session(device_id)) {
        session->announce(notices);
        return;
    }
    for (const auto& n : notices)
        ctx.emit("alarm", {{"deviceId", device_id}, {"device_id", device_id}, {"transition", n.transition},
                           {"message", n.log}, {"alarm", n.entry}});
}

asio::awaitable<Outcome> cmd_set_alarms(const CommandContext& ctx, const Args& args) {
    auto a = args.read<std::string, std::vector<AlarmSpec>>("deviceId", "alarms");
    if (!a) co_return std::unexpected(a.error());
    auto& [id, specs] = *a;
    // Compared as given, so the page may send its definitions on every connect without losing states.
    auto defined = *args.get<Json>("alarms");
    auto session = ctx.state.session(id);
    if (specs.empty()) {
        {
            std::lock_guard lk(ctx.state.alarms_lock);
            ctx.state.alarms.erase(id);
        }
        if (session) session->replan();
        co_return Json::array();
    }
    if (auto old = alarms_of(ctx.state, id); old && old->defined() == defined) co_return old->list();
    auto made = DeviceAlarms::make(specs, std::move(defined));
    if (!made) co_return std::unexpected(bad_input(made.error()));
    {
        std::lock_guard lk(ctx.state.alarms_lock);
        ctx.state.alarms[id] = *made;
    }
    // The session watches them from now on, whether a page polls or not.
    if (session) session->replan();
    co_return Json::array();
}

asio::awaitable<Outcome> cmd_list_alarms(const CommandContext& ctx, const Args& args) {
    auto id = args.get<std::string>("deviceId");
    if (!id) co_return std::unexpected(id.error());
    auto alarms = alarms_of(ctx.state, *id);
    // No alarms is an ordinary answer here, an empty array, whereas acknowledge treats it as an
    // error.
    co_return alarms ? alarms->list() : Json::array();
}

asio::awaitable<Outcome> cmd_acknowledge_alarm(const CommandContext& ctx, const Args& args) {
    auto a = args.read<std::string, std::uint32_t>("deviceId", "index");
    if (!a) co_return std::unexpected(a.error());
    co_return co_await acknowledge(ctx, std::get<0>(*a), std::get<1>(*a));
}

asio::awaitable<Outcome> cmd_acknowledge_all_alarms(const CommandContext& ctx, const Args& args) {
    auto id = args.get<std::string>("deviceId");
    if (!id) co_return std::unexpected(id.error());
    co_return co_await acknowledge(ctx, *id, std::nullopt);
}

}  // namespace vantrel
