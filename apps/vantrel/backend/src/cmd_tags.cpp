// read_tags and write_tag. Every check that needs no PLC runs before the
// client's lock is asked for, so bad input never waits and never sends.
#include <chrono>

#include "vantrel/commands.hpp"
#include "vantrel/device_alarms.hpp"
#include "vantrel/records.hpp"
#include "vantrel/wall_clock.hpp"

namespace vantrel {

using ostra::s7::S7Tag;

asio::awaitable<Outcome> cmd_read_tags(const CommandContext& ctx, const Args& args) {
    auto a = args.read<std::string, TagList>("deviceId", "tags");
    if (!a) co_return std::unexpected(a.error());
    auto& [id, list] = *a;
    auto client = ctx.state.client(id);
    if (!client) co_return std::unexpected(client.error());
    if (list.address_error) co_return std::unexpected(std::move(*list.address_error));
    std::shared_ptr<DeviceAlarms> alarms;
    {
        std::lock_guard lk(ctx.state.alarms_lock);
        if (auto it = ctx.state.alarms.find(id); it != ctx.state.alarms.end()) alarms = it->second;
    }
    // The alarms' tags ride along in the same request; the page gets its own values only.
    const auto shown = list.tags.size();
    AlarmReadPlan plan;
    if (alarms) {
        plan = alarms->plan_read(list.tags);
        list.tags.insert(list.tags.end(), plan.extra.begin(), plan.extra.end());
    }
    auto items = co_await (*client)->read_items(std::move(list.tags));
    const auto t_ms = now_ms();
    if (!items) {
        if (alarms) alarms->no_values(t_ms);
        co_return std::unexpected(items.error());
    }
    if (alarms) {
        ostra::s7::S7Client::Values values;
        values.reserve(items->size());
        for (const auto& item : *items) values.push_back(item.value);
        announce_alarms(ctx, id, alarms->update(t_ms, plan, values));
    }
    // A tag without a value carries the reason in its place (bytes that hold no count, an item
    // the PLC refused), so the page shows an error there and never a number.
    Json out = Json::array();
    for (std::size_t i = 0; i < shown && i < items->size(); ++i) {
        const auto& item = (*items)[i];
        if (item.value) out.push_back(ostra::s7::to_json_value(*item.value));
        else out.push_back(Json{{"error", item.error.empty() ? std::string("no value") : item.error}});
    }
    co_return out;
}

asio::awaitable<Outcome> cmd_write_tag(const CommandContext& ctx, const Args& args) {
    auto a = args.read<std::string, std::string, std::string, Json>("deviceId", "address", "dataType", "value");
    if (!a) co_return std::unexpected(a.error());
    auto& [id, address, data_type, value] = *a;
    auto client = ctx.state.client(id);
    if (!client) co_return std::unexpected(client.error());
    auto tag = S7Tag::parse(address, data_type);
    if (!tag) co_return std::unexpected(tag.error());
    auto coerced = coerce_value(tag->data_type, value);
    if (!coerced) co_return std::unexpected(coerced.error());
    auto written = co_await (*client)->write(*tag, *coerced);
    if (!written) co_return std::unexpected(written.error());
    co_return Json(nullptr);
}

}  // namespace vantrel
