// publish_start, publish_stop, publish_status: a device's tags published to an
// MQTT broker while the backend runs, as a sink of the device's session. The
// broker password lives in memory only, for this session, and is never echoed.
#include "vantrel/commands.hpp"
#include "vantrel/device_jobs.hpp"
#include "vantrel/records.hpp"
#include "vantrel/tag_values.hpp"

#ifdef VANTREL_HAS_MQTT
#include "vantrel/tag_publishing.hpp"
#endif

namespace vantrel {

#ifdef VANTREL_HAS_MQTT

namespace {

struct BrokerConfig {
    std::string url;
    std::optional<std::string> topic;
    std::optional<std::string> username;
    std::optional<std::string> password;
};

}  // namespace

template <>
struct JsonReader<BrokerConfig> {
    static Read<BrokerConfig> read(const Json& v) {
        static constexpr RecordField<BrokerConfig> kFields[] = {
            {"url", false, read_member<&BrokerConfig::url>},
            {"topic", true, read_member<&BrokerConfig::topic>},
            {"username", true, read_member<&BrokerConfig::username>},
            {"password", true, read_member<&BrokerConfig::password>},
        };
        return read_record<BrokerConfig>(v, "BrokerConfig", kFields, 1);
    }
};

asio::awaitable<Outcome> cmd_publish_start(const CommandContext& ctx, const Args& args) {
    auto a = args.read<std::string, BrokerConfig, std::vector<TagSpec>>("deviceId", "broker", "tags");
    if (!a) co_return std::unexpected(a.error());
    auto& [id, broker, specs] = *a;
    auto interval_ms = args.optional<std::uint32_t>("intervalMs");
    if (!interval_ms) co_return std::unexpected(interval_ms.error());
    auto on_change = args.optional<bool>("onChange");
    if (!on_change) co_return std::unexpected(on_change.error());
    PublishSettings s;
    s.broker = broker.url;
    s.topic = broker.topic.value_or("vantrel");
    s.username = broker.username;
    s.password = broker.password;
    s.tags = std::move(specs);
    s.interval_ms = interval_ms->value_or(1000);
    s.on_change = on_change->value_or(false);
    // Named objects only, and no co_await inside a larger expression: g++ 12 destroys temporaries of a
    // full-expression that holds a co_await twice.
    std::string device = id;
    auto started = co_await start_publishing(ctx.state, device, std::move(s));
    if (!started) co_return std::unexpected(started.error());
    co_return std::move(*started);
}

asio::awaitable<Outcome> cmd_publish_stop(const CommandContext& ctx, const Args& args) {
    auto id = args.get<std::string>("deviceId");
    if (!id) co_return std::unexpected(id.error());
    std::string device = *id;
    co_await stop_publishing(ctx.state, device);
    co_return Json(nullptr);
}

// One device's status, or an object of every publishing device's.
asio::awaitable<Outcome> cmd_publish_status(const CommandContext& ctx, const Args& args) {
    auto id = args.optional<std::string>("deviceId");
    if (!id) co_return std::unexpected(id.error());
    std::lock_guard lock(ctx.state.publishing_lock);
    if (*id) {
        auto it = ctx.state.publishing.find(**id);
        co_return it == ctx.state.publishing.end() ? Json(nullptr) : it->second->status();
    }
    Json all = Json::object();
    for (const auto& [device, job] : ctx.state.publishing) all[device] = job->status();
    co_return all;
}

#else

namespace {
const CommandError kNoMqtt{ErrorKind::Internal, "This build has no MQTT publishing (libmosquitto was not found when it was built)"};
}

asio::awaitable<Outcome> cmd_publish_start(const CommandContext&, const Args&) { co_return std::unexpected(kNoMqtt); }
asio::awaitable<Outcome> cmd_publish_stop(const CommandContext&, const Args&) { co_return std::unexpected(kNoMqtt); }
asio::awaitable<Outcome> cmd_publish_status(const CommandContext&, const Args&) { co_return std::unexpected(kNoMqtt); }

#endif

}  // namespace vantrel
