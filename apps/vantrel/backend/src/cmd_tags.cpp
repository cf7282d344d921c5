// read_tags and write_tag. Every check that needs no PLC runs before the
// client's lock is asked for, so bad input never waits and never sends.
#include "vantrel/commands.hpp"
#include "vantrel/records.hpp"
#include "vantrel/secure_device.hpp"
#include "vantrel/wall_clock.hpp"

namespace vantrel {

using ostra::s7::S7Tag;

namespace {

std::shared_ptr<SecureDevice> secure_route(const CommandContext& ctx, const std::string& id) {
    std::lock_guard lk(ctx.state.secure_lock);
    const auto it = ctx.state.secure.find(id);
    return it == ctx.state.secure.end() ? nullptr : it->second;
}

// On a device with the secured route, the tags by name go there and the rest by address;
// the values come back in the list's order. Nothing when no tag is a name.
asio::awaitable<std::optional<Outcome>> read_by_name(const CommandContext& ctx, const Args& args) {
    auto id = args.get<std::string>("deviceId");
    auto raw = args.get<Json>("tags");
    if (!id || !raw || !raw->is_array()) co_return std::nullopt;
    auto secure = secure_route(ctx, *id);
    if (!secure) co_return std::nullopt;
    std::vector<std::string> names;
    std::vector<std::size_t> name_at;
    Json classic = Json::array();
    std::vector<std::size_t> classic_at;
    for (std::size_t i = 0; i < raw->size(); ++i) {
        const auto& t = (*raw)[i];
        const auto address = t.is_object() ? t.value("address", std::string()) : std::string();
        if (is_symbol_name(address)) {
            names.push_back(address);
            name_at.push_back(i);
        } else {
            classic.push_back(t);
            classic_at.push_back(i);
        }
    }
    if (names.empty()) co_return std::nullopt;
    Json out = Json::array();
    for (std::size_t i = 0; i < raw->size(); ++i) out.push_back(nullptr);
    if (!classic.empty()) {
        auto list = read_json<TagList>(classic);
        if (!list) co_return Outcome(std::unexpected(bad_input(list.error())));
        if (list->address_error) co_return Outcome(std::unexpected(bad_input(*list->address_error)));
        auto client = ctx.state.client(*id);
        if (!client) co_return Outcome(std::unexpected(client.error()));
        auto values = co_await (*client)->read(std::move(list->tags));
        if (!values) co_return Outcome(std::unexpected(CommandError(values.error())));
        for (std::size_t k = 0; k < classic_at.size() && k < values->size(); ++k)
            out[classic_at[k]] = ostra::s7::to_json_value((*values)[k]);
    }
    auto reading = secure->read(std::move(names));
    auto got = co_await std::move(reading);
    if (!got) co_return Outcome(std::unexpected(got.error()));
    for (std::size_t k = 0; k < name_at.size() && k < got->size(); ++k)
        if ((*got)[k].value) out[name_at[k]] = *(*got)[k].value;
    co_return Outcome(std::move(out));
}

}  // namespace

asio::awaitable<Outcome> cmd_read_tags(const CommandContext& ctx, const Args& args) {
    if (auto by_name = co_await read_by_name(ctx, args)) co_return std::move(*by_name);
    auto a = args.read<std::string, TagList>("deviceId", "tags");
    if (!a) co_return std::unexpected(a.error());
    auto& [id, list] = *a;
    auto client = ctx.state.client(id);
    if (!client) co_return std::unexpected(client.error());
    if (list.address_error) co_return std::unexpected(bad_input(std::move(*list.address_error)));
    // A read for a script: the device's session evaluates the alarms on its own poll.
    auto items = co_await (*client)->read_items(std::move(list.tags));
    if (!items) co_return std::unexpected(items.error());
    // A tag without a value carries the reason in its place (bytes that hold no count, an item
    // the PLC refused), so the page shows an error there and never a number.
    Json out = Json::array();
    for (const auto& item : *items) {
        if (item.value) out.push_back(ostra::s7::to_json_value(*item.value));
        else out.push_back(Json{{"error", item.error.empty() ? std::string("no value") : item.error}});
    }
    co_return out;
}

asio::awaitable<Outcome> cmd_write_tag(const CommandContext& ctx, const Args& args) {
    auto a = args.read<std::string, std::string, std::string, Json>("deviceId", "address", "dataType", "value");
    if (!a) co_return std::unexpected(a.error());
    auto& [id, address, data_type, value] = *a;
    if (auto secure = secure_route(ctx, id); secure && is_symbol_name(address)) {
        auto writing = secure->write(address, value);
        if (auto done = co_await std::move(writing); !done) co_return std::unexpected(done.error());
        co_return Json(nullptr);
    }
    auto client = ctx.state.client(id);
    if (!client) co_return std::unexpected(client.error());
    auto tag = S7Tag::parse(address, data_type);
    if (!tag) co_return std::unexpected(bad_input(tag.error()));
    auto coerced = coerce_value(tag->data_type, value);
    if (!coerced) co_return std::unexpected(bad_input(coerced.error()));
    auto written = co_await (*client)->write(*tag, *coerced);
    if (!written) co_return std::unexpected(written.error());
    co_return Json(nullptr);
}

}  // namespace vantrel
