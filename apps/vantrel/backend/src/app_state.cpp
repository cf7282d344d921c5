/*
 * Keeps the map of device links, with links_lock_ held around every access here. Lookups and
 * removals hand out a LinkRef, so callers go on working with a link after the lock is released.
 * The listings build their results entirely under the lock.
 */
#include "vantrel/app_state.hpp"

namespace vantrel {

std::expected<AppState::ClientRef, CommandError> AppState::client(const std::string& id) const {
    auto found = link(id);
    // The lock was already released when link() returned, so client() below runs without it.
    if (!found) return std::unexpected(CommandError(ErrorKind::NotConnected, "Device '" + id + "' is not connected"));
    return found->client();
}

AppState::LinkRef AppState::link(const std::string& id) const {
    std::lock_guard lk(links_lock_);
    auto it = links_.find(id);
    return it == links_.end() ? nullptr : it->second;
}

AppState::LinkRef AppState::insert_link(const std::string& id, const LinkRef& link) {
    std::lock_guard lk(links_lock_);
    // A new id gets an empty entry first, so the result is null; for a known id it is the
    // displaced link, left to the caller.
    return std::exchange(links_[id], link);
}

AppState::LinkRef AppState::remove_link(const std::string& id) {
    std::lock_guard lk(links_lock_);
    // Extracting takes the entry out of the map without destroying the link, which is then moved
    // to the caller.
    auto node = links_.extract(id);
    return node.empty() ? nullptr : std::move(node.mapped());
}

std::vector<std::string> AppState::device_ids() const {
    std::lock_guard lk(links_lock_);
    std::vector<std::string> ids;
    ids.reserve(links_.size());
    for (const auto& [id, link] : links_)
        if (link->registered()) ids.push_back(id);
    return ids;
}

std::vector<LinkStatus> AppState::link_states() const {
    std::lock_guard lk(links_lock_);
    std::vector<LinkStatus> out;
    out.reserve(links_.size());
    for (const auto& [id, link] : links_) out.push_back(link->status());
    return out;
}

}  // namespace vantrel
