#include "vantrel/app_state.hpp"

namespace vantrel {

asio::awaitable<std::expected<AppState::ClientRef, std::string>> AppState::client(const std::string& id) {
    auto found = co_await link(id);
    if (!found) co_return std::unexpected("Device '" + id + "' is not connected");
    co_return found->client();
}

asio::awaitable<AppState::LinkRef> AppState::link(const std::string& id) {
    auto guard = co_await links_lock_.lock();
    auto it = links_.find(id);
    co_return it == links_.end() ? nullptr : it->second;
}

asio::awaitable<AppState::LinkRef> AppState::insert_link(const std::string& id, const LinkRef& link) {
    auto guard = co_await links_lock_.lock();
    co_return std::exchange(links_[id], link);
}

asio::awaitable<AppState::LinkRef> AppState::remove_link(const std::string& id) {
    auto guard = co_await links_lock_.lock();
    auto node = links_.extract(id);
    co_return node.empty() ? nullptr : std::move(node.mapped());
}

asio::awaitable<std::vector<std::string>> AppState::device_ids() {
    auto guard = co_await links_lock_.lock();
    std::vector<std::string> ids;
    ids.reserve(links_.size());
    for (const auto& [id, link] : links_)
        if (link->registered()) ids.push_back(id);
    co_return ids;
}

asio::awaitable<std::vector<LinkStatus>> AppState::link_states() {
    auto guard = co_await links_lock_.lock();
    std::vector<LinkStatus> out;
    out.reserve(links_.size());
    for (const auto& [id, link] : links_) out.push_back(link->status());
    co_return out;
}

}  // namespace vantrel
