// publish_start, publish_stop, publish_status: a device's tags published to an
// MQTT broker while the backend runs. The broker password lives in memory only,
// for this session, and is never echoed.
#include "vantrel/commands.hpp"
#include "vantrel/records.hpp"
#include "vantrel/tag_values.hpp"

#ifdef VANTREL_HAS_MQTT
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "vantrel/publish/broker_url.hpp"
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

namespace {

// Absent and null both read as none.
template <class T>
Read<std::optional<T>> optional_arg(const Args& args, std::string_view key) {
    auto raw = args.get<Json>(key);
    if (!raw || raw->is_null()) return std::optional<T>();
    return args.get<std::optional<T>>(key);
}

// The job as a parameter lives in the coroutine's frame, so it outlives every poll;
// a capturing lambda's captures would not.
asio::awaitable<void> run_job(std::shared_ptr<TagPublishing> job) { co_await job->run(); }

std::shared_ptr<TagPublishing> take(AppState& state, const std::string& id) {
    std::lock_guard lock(state.publishing_lock);
    auto it = state.publishing.find(id);
    if (it == state.publishing.end()) return nullptr;
    auto job = std::move(it->second);
    state.publishing.erase(it);
    return job;
}

}  // namespace

asio::awaitable<Outcome> cmd_publish_start(const CommandContext& ctx, const Args& args) {
    auto a = args.read<std::string, BrokerConfig, std::vector<TagSpec>>("deviceId", "broker", "tags");
    if (!a) co_return std::unexpected(a.error());
    auto& [id, broker, specs] = *a;
    auto interval_ms = optional_arg<std::uint32_t>(args, "intervalMs");
    if (!interval_ms) co_return std::unexpected(interval_ms.error());
    auto on_change = optional_arg<bool>(args, "onChange");
    if (!on_change) co_return std::unexpected(on_change.error());
    if (!ctx.state.link(id)) co_return std::unexpected(CommandError("Device '" + id + "' is not connected"));
    if (specs.empty()) co_return std::unexpected(CommandError("No tags to publish"));
    auto address = publish::parse_broker_url(broker.url);
    if (!address) co_return std::unexpected(CommandError(address.error()));
    std::vector<PublishedTag> tags;
    for (const auto& s : specs) {
        auto tag = s.to_tag();
        if (!tag) co_return std::unexpected(CommandError(tag.error()));
        tags.push_back({s.name && !s.name->empty() ? *s.name : s.address, std::move(*tag)});
    }
    publish::PublisherOptions po;
    po.broker.host = address->host;
    po.broker.port = address->port;
    po.broker.tls = address->tls;
    po.broker.username = broker.username.value_or("");
    po.broker.password = broker.password.value_or("");
    po.prefix = broker.topic.value_or("vantrel");
    po.device = id;
    // The page's publishing keeps its queue in memory: nothing of it is left on disk.
    po.limits.memory = po.limits.total = 100'000;
    auto publisher = publish::Publisher::start(po);
    if (!publisher) co_return std::unexpected(CommandError(publisher.error()));
    PollSettings settings{std::chrono::milliseconds(std::clamp<std::uint32_t>(interval_ms->value_or(1000), 50, 3'600'000)),
                          on_change->value_or(false), 0};
    auto& state = ctx.state;
    // Named objects only, and no co_await inside the call: g++ 12 destroys temporaries of a
    // full-expression that holds a co_await twice.
    std::string device = id;
    auto executor = co_await asio::this_coro::executor;
    std::function<std::shared_ptr<DeviceLink>()> link_of = [&state, device] { return state.link(device); };
    auto job = TagPublishing::create(std::move(*publisher), std::move(tags), settings, std::move(link_of), executor);
    if (!job) co_return std::unexpected(CommandError(job.error()));
    // A new start replaces the device's earlier publishing.
    if (auto earlier = take(state, id)) earlier->stop();
    {
        std::lock_guard lock(state.publishing_lock);
        state.publishing[id] = *job;
    }
    asio::co_spawn((*job)->executor(), run_job(*job), asio::detached);
    co_return (*job)->status();
}

asio::awaitable<Outcome> cmd_publish_stop(const CommandContext& ctx, const Args& args) {
    auto id = args.get<std::string>("deviceId");
    if (!id) co_return std::unexpected(id.error());
    if (auto job = take(ctx.state, *id)) job->stop();
    co_return Json(nullptr);
}

// One device's status, or an object of every publishing device's.
asio::awaitable<Outcome> cmd_publish_status(const CommandContext& ctx, const Args& args) {
    auto id = optional_arg<std::string>(args, "deviceId");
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
const CommandError kNoMqtt{"This build has no MQTT publishing (libmosquitto was not found when it was built)"};
}

asio::awaitable<Outcome> cmd_publish_start(const CommandContext&, const Args&) { co_return std::unexpected(kNoMqtt); }
asio::awaitable<Outcome> cmd_publish_stop(const CommandContext&, const Args&) { co_return std::unexpected(kNoMqtt); }
asio::awaitable<Outcome> cmd_publish_status(const CommandContext&, const Args&) { co_return std::unexpected(kNoMqtt); }

#endif

}  // namespace vantrel
