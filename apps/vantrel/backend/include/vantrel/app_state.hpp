#pragma once
// What every command shares: the connected clients by device id and the
// simulator slot. Each lock is held only to look up, insert, remove or list.
#include <expected>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <asio/awaitable.hpp>

#include "ostra/s7/async_mutex.hpp"
#include "ostra/s7/client.hpp"

namespace ostra::s7 {
class S7Server;
}

namespace vantrel {

class AppState {
public:
    using ClientRef = std::shared_ptr<ostra::s7::S7Client>;

    // The client registered under id, or "Device '<id>' is not connected".
    asio::awaitable<std::expected<ClientRef, std::string>> client(const std::string& id);
    // Registers client under id; an earlier client for that id is only let go.
    asio::awaitable<void> insert_client(const std::string& id, const ClientRef& client);
    // Takes the entry out; the caller closes it after the lock is released.
    asio::awaitable<ClientRef> remove_client(const std::string& id);
    asio::awaitable<std::vector<std::string>> device_ids();

    // The simulator slot; only the simulator commands touch it, under its lock.
    ostra::s7::AsyncMutex simulator_lock;
    std::shared_ptr<ostra::s7::S7Server> simulator;
    // Where a simulator listens when sim_start names no address, and whether it may
    // listen beyond this machine. Browser mode keeps it on loopback unless served remotely.
    std::string simulator_bind = "0.0.0.0";
    bool simulator_remote_allowed = true;

private:
    ostra::s7::AsyncMutex clients_lock_;
    std::unordered_map<std::string, ClientRef> clients_;
};

}  // namespace vantrel
