#include "vantrel/app_state.hpp"

namespace vantrel {

asio::awaitable<std::expected<AppState::ClientRef, std::string>> AppState::client(const std::string& id) {
    ClientRef found;
    {
        auto guard = co_await clients_lock_.lock();
        if (auto it = clients_.find(id); it != clients_.end()) found = it->second;
    }
    if (!found) co_return std::unexpected("Device '" + id + "' is not connected");
    co_return found;
}

asio::awaitable<void> AppState::insert_client(const std::string& id, const ClientRef& client) {
    ClientRef replaced;
    {
        auto guard = co_await clients_lock_.lock();
        auto& slot = clients_[id];
        replaced = std::exchange(slot, client);
    }
    // The replaced client closes when its last user lets go, outside the lock.
}

asio::awaitable<AppState::ClientRef> AppState::remove_client(const std::string& id) {
    auto guard = co_await clients_lock_.lock();
    auto node = clients_.extract(id);
    co_return node.empty() ? nullptr : std::move(node.mapped());
}

asio::awaitable<std::vector<std::string>> AppState::device_ids() {
    auto guard = co_await clients_lock_.lock();
    std::vector<std::string> ids;
    ids.reserve(clients_.size());
    for (const auto& [id, c] : clients_) ids.push_back(id);
    co_return ids;
}

}  // namespace vantrel
