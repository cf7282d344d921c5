// read_tags and write_tag. Every check that needs no PLC runs before the
// client's lock is asked for, so bad input never waits and never sends.
#include "vantrel/commands.hpp"
#include "vantrel/records.hpp"

namespace vantrel {

using ostra::s7::S7Tag;

asio::awaitable<Outcome> cmd_read_tags(const CommandContext& ctx, const Args& args) {
    auto a = args.read<std::string, TagList>("deviceId", "tags");
    if (!a) co_return std::unexpected(a.error());
    auto& [id, list] = *a;
    auto client = ctx.state.client(id);
    if (!client) co_return std::unexpected(client.error());
    if (list.address_error) co_return std::unexpected(std::move(*list.address_error));
    // A read for a script: the device's session evaluates the alarms on its own poll.
    auto values = co_await (*client)->read(std::move(list.tags));
    if (!values) co_return std::unexpected(values.error());
    Json out = Json::array();
    for (const auto& v : *values) out.push_back(ostra::s7::to_json_value(v));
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
