/*
 * Keeps at most one session per device id and reaches a device's link through it. Inserting a link
 * creates the session on demand; removing the link also ends the session unless something still
 * needs it. The session map is guarded by links_lock_, while alarms and workspace have locks of
 * their own. Lookups hand out shared pointers, so a session stays usable for its holder after it
 * has left the map.
 */
#include "vantrel/app_state.hpp"

#include "vantrel/device_alarms.hpp"
#include "vantrel/workspace.hpp"

namespace vantrel {

std::expected<AppState::ClientRef, CommandError> AppState::client(const std::string& id) const {
    auto found = link(id);
    if (!found) return std::unexpected(CommandError(ErrorKind::NotConnected, "Device '" + id + "' is not connected"));
    return found->client();
}

std::string AppState::device_name(const std::string& id) {
    std::lock_guard lk(workspace_lock);
    // The entry points into the workspace, so the name is copied out while the lock is held. A
    // missing or non-string name falls back to one derived from the id.
    if (const auto* d = workspace_device(workspace, id); d && d->contains("name") && (*d)["name"].is_string())
        return (*d)["name"].get<std::string>();
    return safe_device_name(id);
}

AppState::SessionRef AppState::session(const std::string& id) const {
    std::lock_guard lk(links_lock_);
    auto it = sessions_.find(id);
    return it == sessions_.end() ? nullptr : it->second;
}

AppState::SessionRef AppState::ensure_session(const std::string& id, const asio::any_io_executor& ex) {
    std::lock_guard lk(links_lock_);
    auto& s = sessions_[id];
    // Creating and starting under the lock gives concurrent callers the same session, started
    // once. For an existing session ex is ignored.
    if (!s) {
        // The alarms are looked up each time the read is planned: set_alarms may replace them.
        s = std::make_shared<DeviceSession>(id, ex, events, [this, id]() -> std::shared_ptr<DeviceAlarms> {
            std::lock_guard lk(alarms_lock);
            auto it = alarms.find(id);
            return it == alarms.end() ? nullptr : it->second;
        });
        s->start();
    }
    return s;
}

std::vector<AppState::SessionRef> AppState::sessions() const {
    std::lock_guard lk(links_lock_);
    std::vector<SessionRef> out;
    for (const auto& [id, s] : sessions_) out.push_back(s);
    return out;
}

void AppState::close_sessions() {
    std::unordered_map<std::string, SessionRef> all;
    {
        std::lock_guard lk(links_lock_);
        // Emptying the map first lets close() run without links_lock_ held.
        all.swap(sessions_);
    }
    for (auto& [id, s] : all) s->close();
}

AppState::LinkRef AppState::link(const std::string& id) const {
    auto s = session(id);
    return s ? s->link() : nullptr;
}

AppState::LinkRef AppState::insert_link(const std::string& id, const LinkRef& link, const asio::any_io_executor& ex) {
    return ensure_session(id, ex)->set_link(link);
}

AppState::LinkRef AppState::remove_link(const std::string& id) {
    auto s = session(id);
    if (!s) return nullptr;
    auto link = s->take_link();
    bool alarmed;
    {
        std::lock_guard lk(alarms_lock);
        alarmed = alarms.count(id) > 0;
    }
    // A recording or a publishing goes on through the outage (as marked gaps); otherwise the session ends.
    if (s->idle() && !alarmed) {
        {
            std::lock_guard lk(links_lock_);
            // Another thread may have put a new session under this id in the meantime; only the
            // one examined above may be erased.
            if (auto it = sessions_.find(id); it != sessions_.end() && it->second == s) sessions_.erase(it);
        }
        s->close();
    }
    return link;
}

std::vector<std::string> AppState::device_ids() const {
    std::vector<std::string> ids;
    // Links not yet registered are skipped here, whereas link_states reports them too.
    for (const auto& s : sessions())
        if (auto l = s->link(); l && l->registered()) ids.push_back(s->id());
    return ids;
}

std::vector<LinkStatus> AppState::link_states() const {
    std::vector<LinkStatus> out;
    for (const auto& s : sessions())
        if (auto l = s->link()) out.push_back(l->status());
    return out;
}

}  // namespace vantrel
