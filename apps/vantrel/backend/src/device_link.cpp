/*
 * Keeps one connection to an S7 device and brings it back after a loss. open() makes the first
 * connection, adopt() stores the client and listens for its loss, and lost() starts
 * reconnect_loop(), which tries with growing waits until it can hand a new client to adopt(). m_
 * guards the shared state. stopped_ ends the link for good, and a raised generation_ tells a
 * running loop that it has been overtaken. Changes of the shown state go through publish(), which
 * also tells the event sink.
 */
#include "vantrel/device_link.hpp"

#include <algorithm>
#include <random>

#include "ostra/s7/error_fix.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

namespace vantrel {

using ostra::s7::S7Client;
using Clock = std::chrono::steady_clock;

std::string_view link_state_name(LinkState s) {
    switch (s) {
        case LinkState::Connecting: return "connecting";
        case LinkState::Connected: return "connected";
        case LinkState::Reconnecting: return "reconnecting";
        case LinkState::Failed: return "failed";
        case LinkState::Disconnected: return "disconnected";
    }
    return "failed";
}

Json to_json(const LinkStatus& s) {
    Json j = Json::object();
    const auto fix = s.error ? ostra::s7::error_fix(*s.error) : std::string_view();
    j["device_id"] = s.device_id;
    j["state"] = link_state_name(s.state);
    j["err"] = s.error ? Json(s.error->display()) : Json(nullptr);
    j["kind"] = s.error ? Json(ostra::protocol::cause_name(s.error->cause())) : Json(nullptr);
    // The setting to change, only where one is known.
    if (!fix.empty()) j["fix"] = std::string(fix);
    j["attempt"] = s.attempt;
    // Above 0 the link is waiting, 0 means that an attempt is under way, and null means that no
    // retry is planned.
    j["next_retry_ms"] = s.next_retry_ms ? Json(*s.next_retry_ms) : Json(nullptr);
    // The keys of earlier versions, until the page reads the ones above.
    j["deviceId"] = s.device_id;
    j["error"] = j["err"];
    j["errorKind"] = j["kind"];
    if (!fix.empty()) j["errorFix"] = std::string(fix);
    j["nextRetryMs"] = j["next_retry_ms"];
    return j;
}

// Attempts 1, 2 and 3 wait about 500, 1000 and 2000 ms. Attempt 7 would come to 32000 and is held
// at 30000.
std::chrono::milliseconds reconnect_delay(unsigned attempt, double jitter) {
    constexpr double kFirstMs = 500, kMaxMs = 30000, kSpread = 0.2;
    // Attempt 0 counts as 1. The bound of 16 keeps the shift within range however long the device
    // stays away.
    const unsigned doublings = std::min(attempt == 0 ? 0u : attempt - 1, 16u);
    const double base = std::min(kFirstMs * double(1u << doublings), kMaxMs);
    // The spread is applied after the cap, so waits run from 400 to 36000 ms. It keeps links that
    // were lost together from retrying in step.
    const double ms = base * (1.0 + kSpread * std::clamp(jitter, -1.0, 1.0));
    return std::chrono::milliseconds(static_cast<std::int64_t>(ms));
}

namespace {
LinkStatus status_of(LinkState state, std::optional<ostra::protocol::ProtocolError> error = std::nullopt, unsigned attempt = 0,
                     std::optional<std::int64_t> next_retry_ms = std::nullopt) {
    LinkStatus s;
    s.state = state;
    s.error = std::move(error);
    s.attempt = attempt;
    s.next_retry_ms = next_retry_ms;
    return s;
}

double random_jitter() {
    // One generator for each thread, so drawing a number needs no lock.
    thread_local std::minstd_rand gen{std::random_device{}()};
    return std::uniform_real_distribution<double>(-1.0, 1.0)(gen);
}
}  // namespace

// retry_timer_ is built on strand_, so strand_ must be declared first in the class. The loop runs
// on that strand and cancels are posted to it, because an asio timer must not be used from several
// threads at once.
DeviceLink::DeviceLink(std::string id, DeviceConfig config, asio::any_io_executor ex, std::shared_ptr<EventSink> sink)
    : id_(std::move(id)),
      config_(std::move(config)),
      strand_(asio::make_strand(ex)),
      sink_(std::move(sink)),
      retry_timer_(strand_) {
    status_.device_id = id_;
}

std::string DeviceLink::address() const { return config_.s7.host + ":" + std::to_string(config_.s7.port); }

void DeviceLink::publish(LinkStatus s) {
    // Called with m_ held, so events leave in the order the states were taken.
    s.device_id = id_;
    status_ = std::move(s);
    if (!sink_) return;
    try {
        // Runs with m_ held, so other threads' calls that need this link's lock wait until the
        // listener returns.
        sink_->emit("device-state", to_json(status_));
    } catch (...) {
        // A listener's failure is its own; the link goes on.
    }
}

asio::awaitable<ostra::protocol::Result<void>> DeviceLink::open() {
    {
        std::lock_guard lk(m_);
        publish(status_of(LinkState::Connecting));
    }
    auto client = co_await S7Client::connect(config_.s7);
    if (!client) {
        std::lock_guard lk(m_);
        // A first connect that fails is not retried: the error goes to the caller. Only a client
        // that was adopted and then lost starts the loop.
        publish(status_of(LinkState::Failed, client.error()));
        co_return ostra::protocol::fail(client.error());
    }
    std::uint64_t generation;
    {
        std::lock_guard lk(m_);
        generation = generation_;
    }
    adopt(std::move(*client), generation);
    co_return ostra::protocol::Result<void>{};
}

void DeviceLink::adopt(ClientRef client, std::uint64_t generation) {
    // The callback holds the link weakly, so a client does not keep its link alive. The raw client
    // pointer is only compared, never followed.
    std::weak_ptr<DeviceLink> weak = weak_from_this();
    const S7Client* which = client.get();
    client->on_link_lost([weak, which](ostra::protocol::ProtocolError reason) {
        if (auto self = weak.lock()) self->lost(which, std::move(reason));
    });
    std::lock_guard lk(m_);
    // Closed or replaced while connecting: the new client is let go unused.
    if (stopped_ || generation != generation_) return;
    client_ = std::move(client);
    // Stays set after a loss, so client() can tell a lost link from one that never came up.
    registered_ = true;
    publish(status_of(LinkState::Connected));
}

void DeviceLink::lost(const S7Client* which, ostra::protocol::ProtocolError reason) {
    std::uint64_t generation = 0;
    {
        std::lock_guard lk(m_);
        // A late report from a client that was closed or replaced no longer matches client_ and is
        // ignored.
        if (stopped_ || client_.get() != which) return;
        client_.reset();
        if (!config_.reconnect) {
            publish(status_of(LinkState::Failed, std::move(reason)));
            return;
        }
        // Makes a loop left from an earlier loss end at its next check, so two loops do not go on
        // side by side.
        generation = ++generation_;
        const auto delay = reconnect_delay(1, random_jitter());
        next_retry_at_ = Clock::now() + delay;
        publish(status_of(LinkState::Reconnecting, std::move(reason), 1, delay.count()));
    }
    // Started outside the lock: the loop may begin at once on this thread.
    asio::co_spawn(strand_, [self = shared_from_this(), generation] { return self->reconnect_loop(generation); },
                   asio::detached);
}

asio::awaitable<void> DeviceLink::reconnect_loop(std::uint64_t generation) {
    constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);
    for (unsigned attempt = 1;; ++attempt) {
        Clock::time_point at;
        {
            std::lock_guard lk(m_);
            if (stopped_ || generation != generation_) co_return;
            // Read afresh under the lock, since retry_now() may have moved the time forward.
            at = next_retry_at_;
        }
        retry_timer_.expires_at(at);
        // as_tuple turns a cancel into a result instead of an exception, and the result is not
        // needed: after retry_now() the loop goes on at once, and after retire() or close() the
        // check below ends it.
        co_await retry_timer_.async_wait(kTuple);
        {
            std::lock_guard lk(m_);
            if (stopped_ || generation != generation_) co_return;
            publish(status_of(LinkState::Reconnecting, status_.error, attempt, 0));
        }
        auto client = co_await S7Client::connect(config_.s7);
        if (client) {
            adopt(std::move(*client), generation);
            co_return;
        }
        std::lock_guard lk(m_);
        // Checked again because the link may have been closed during the connect. Without it a
        // "reconnecting" state would follow the final "disconnected".
        if (stopped_ || generation != generation_) co_return;
        // After attempt 1 fails, the wait is that of attempt 2, about 1000 ms, and the status
        // already names attempt 2.
        const auto delay = reconnect_delay(attempt + 1, random_jitter());
        next_retry_at_ = Clock::now() + delay;
        publish(status_of(LinkState::Reconnecting, client.error(), attempt + 1, delay.count()));
    }
}

std::expected<DeviceLink::ClientRef, CommandError> DeviceLink::client() const {
    std::lock_guard lk(m_);
    // Callers get the client or an error at once: they are not made to wait for a reconnect.
    if (client_) return client_;
    switch (status_.state) {
        case LinkState::Reconnecting:
            return std::unexpected(CommandError(ErrorKind::NotConnected, "Reconnecting to " + address() + " (attempt " +
                                                                             std::to_string(status_.attempt) + ")"));
        case LinkState::Failed:
            // The loss's own kind, so the page can say why the link went.
            if (registered_ && status_.error)
                return std::unexpected(CommandError(status_.error->cause(),
                                                    "Connection to " + address() + " lost: " + status_.error->display()));
            [[fallthrough]];
        default:
            return std::unexpected(CommandError(ErrorKind::NotConnected, "Device '" + id_ + "' is not connected"));
    }
}

LinkStatus DeviceLink::status() const {
    std::lock_guard lk(m_);
    auto s = status_;
    // The stored number is the whole wait as published. Of 1000 ms, 700 are reported 300 ms later,
    // and a passed time gives 0.
    if (s.state == LinkState::Reconnecting && s.next_retry_ms && *s.next_retry_ms > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next_retry_at_ - Clock::now()).count();
        s.next_retry_ms = std::max<std::int64_t>(0, left);
    }
    return s;
}

bool DeviceLink::registered() const {
    std::lock_guard lk(m_);
    return registered_;
}

bool DeviceLink::retry_now() {
    {
        std::lock_guard lk(m_);
        // Only a wait can be cut short: with 0 an attempt is already under way, and the caller
        // gets false.
        if (stopped_ || status_.state != LinkState::Reconnecting || !status_.next_retry_ms ||
            *status_.next_retry_ms <= 0)
            return false;
        // Set before the cancel is posted, so a loop that has not armed its timer yet reads the
        // new time and does not wait either.
        next_retry_at_ = Clock::now();
    }
    // The loop waits on the timer: a cancel wakes it, and it tries at once since the time has come.
    asio::post(strand_, [self = shared_from_this()] { self->retry_timer_.cancel(); });
    return true;
}

// Ends the retries but keeps a live client and publishes nothing, unlike close().
void DeviceLink::retire() {
    {
        std::lock_guard lk(m_);
        stopped_ = true;
        ++generation_;
    }
    asio::post(strand_, [self = shared_from_this()] { self->retry_timer_.cancel(); });
}

asio::awaitable<void> DeviceLink::close() {
    ClientRef client;
    {
        std::lock_guard lk(m_);
        stopped_ = true;
        ++generation_;
        // Taken out under the lock, so a loss reported during the disconnect no longer matches in
        // lost() and starts no retry. The disconnect itself is awaited after the lock is let go.
        client = std::exchange(client_, nullptr);
        publish(status_of(LinkState::Disconnected));
    }
    asio::post(strand_, [self = shared_from_this()] { self->retry_timer_.cancel(); });
    if (client) co_await client->disconnect();
}

}  // namespace vantrel
