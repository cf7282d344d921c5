#pragma once
// The link to one device: its client while connected, its state as the page
// shows it, and the reconnect attempts after a loss. Every change of state is
// reported to the event sink as "device-state".
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include "ostra/s7/client.hpp"
#include "vantrel/dispatch.hpp"

namespace vantrel {

enum class LinkState : unsigned char {
    Connecting,    // the first connection is being opened
    Connected,     // the client is live
    Reconnecting,  // lost; the next attempt is scheduled or running
    Failed,        // lost or never opened, and no attempt follows
    Disconnected,  // closed by the user
};
std::string_view link_state_name(LinkState s);

// A device's connection settings: the client's, and what the backend does after a loss.
struct DeviceConfig {
    ostra::s7::S7Config s7;
    bool reconnect = true;  // reconnect by itself after a loss
};

// The object of `device_states` and of the "device-state" event.
struct LinkStatus {
    std::string device_id;
    LinkState state = LinkState::Disconnected;
    std::optional<ostra::protocol::ProtocolError> error;  // why it failed or was lost
    unsigned attempt = 0;
    std::optional<std::int64_t> next_retry_ms;
};
Json to_json(const LinkStatus& s);

// Wait before reconnect attempt n (1-based): 0.5 s doubled each time up to 30 s,
// spread by up to a fifth either way so devices lost together do not retry together.
std::chrono::milliseconds reconnect_delay(unsigned attempt, double jitter /* -1..1 */);

class DeviceLink : public std::enable_shared_from_this<DeviceLink> {
public:
    using ClientRef = std::shared_ptr<ostra::s7::S7Client>;

    DeviceLink(std::string id, DeviceConfig config, asio::any_io_executor ex, std::shared_ptr<EventSink> sink);

    // Opens the first connection: connecting, then connected or failed with the client's error.
    asio::awaitable<ostra::protocol::Result<void>> open();
    // The live client, or the error a command fails with at once.
    std::expected<ClientRef, CommandError> client() const;
    LinkStatus status() const;
    // True once the link was connected at least once: the device is registered.
    bool registered() const;
    const DeviceConfig& config() const { return config_; }

    // Brings the next reconnect attempt forward to now. False when no attempt is waiting.
    bool retry_now();
    // Stops the attempts and closes the client; the state becomes disconnected.
    asio::awaitable<void> close();
    // Stops the attempts without a word: a newer link took this one's place.
    void retire();

private:
    void adopt(ClientRef client, std::uint64_t generation);
    void lost(const ostra::s7::S7Client* which, ostra::protocol::ProtocolError reason);
    asio::awaitable<void> reconnect_loop(std::uint64_t generation);
    // Sets the state and reports it. Called with the lock held, so events leave in
    // the order the states were taken.
    void publish(LinkStatus s);
    std::string address() const;

    const std::string id_;
    const DeviceConfig config_;
    asio::strand<asio::any_io_executor> strand_;
    std::shared_ptr<EventSink> sink_;
    asio::steady_timer retry_timer_;  // touched only on strand_

    mutable std::mutex m_;
    ClientRef client_;
    LinkStatus status_;
    std::chrono::steady_clock::time_point next_retry_at_{};
    bool registered_ = false;
    bool stopped_ = false;
    std::uint64_t generation_ = 0;  // bumped when a reconnect loop must end
};

}  // namespace vantrel
