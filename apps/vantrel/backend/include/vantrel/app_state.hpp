#pragma once
// What every command shares: the device links by device id and the
// simulator slot. The map's lock is held only to look up, insert, remove or
// list, never across a suspension, so a plain mutex serves and a command's
// lookup costs no scheduling.
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <asio/awaitable.hpp>

#include "ostra/async/async_mutex.hpp"
#include "ostra/s7/client.hpp"
#include "vantrel/device_link.hpp"
#include "vantrel/device_session.hpp"

namespace ostra::s7 {
class S7Server;
}

namespace vantrel {

namespace sim {
class Generator;
}
class DeviceAlarms;
class DeviceRecorder;
class TagPublishing;
class SecureDevice;

class AppState {
public:
    using ClientRef = std::shared_ptr<ostra::s7::S7Client>;
    using LinkRef = std::shared_ptr<DeviceLink>;
    using SessionRef = std::shared_ptr<DeviceSession>;

    explicit AppState(std::shared_ptr<EventSink> events = nullptr) : events(std::move(events)) {}

    // The live client of id; otherwise the text a command fails with at once:
    // "Device '<id>' is not connected", or the link's "Reconnecting to …".
    std::expected<ClientRef, CommandError> client(const std::string& id) const;
    LinkRef link(const std::string& id) const;
    // Registers link under id (in the device's session, made on ex when new) and returns the one it replaced.
    LinkRef insert_link(const std::string& id, const LinkRef& link, const asio::any_io_executor& ex);
    // Takes the link out; the caller closes it after the lock is released. A session left with
    // nothing to do ends with it.
    LinkRef remove_link(const std::string& id);
    // The device's session: its one poll and its sinks. session() may give null; ensure_session makes it.
    SessionRef session(const std::string& id) const;
    SessionRef ensure_session(const std::string& id, const asio::any_io_executor& ex);
    std::vector<SessionRef> sessions() const;
    // Ends every session: recordings closed, publishing told to stop. For the end of the process.
    void close_sessions();
    // Ids of the devices that have been connected and not disconnected since.
    std::vector<std::string> device_ids() const;
    std::vector<LinkStatus> link_states() const;

    // Where "device-state" and the other events go; may be null.
    const std::shared_ptr<EventSink> events;

    // The simulator slot; only the simulator commands touch it, under its lock.
    ostra::async::AsyncMutex simulator_lock;
    std::shared_ptr<ostra::s7::S7Server> simulator;
    // The template's signal generator feeding it, when it was started from a template.
    std::shared_ptr<sim::Generator> simulator_generator;
    // Where a simulator listens when sim_start names no address, and whether it may
    // listen beyond this machine. Browser mode keeps it on loopback unless served remotely.
    std::string simulator_bind = "0.0.0.0";
    bool simulator_remote_allowed = true;
    // Whether a command may write a path the caller names (the desktop's save dialog chose it);
    // never in browser mode, where the caller may sit on another computer.
    bool local_files = true;

    // The recordings by device id, running or ended (kept for record_status); a running one is
    // also its session's sink "recording".
    std::mutex recorders_lock;
    std::unordered_map<std::string, std::shared_ptr<DeviceRecorder>> recorders;
    // Devices publishing to an MQTT broker, by device id; each is its session's sink "publishing".
    std::mutex publishing_lock;
    std::unordered_map<std::string, std::shared_ptr<TagPublishing>> publishing;
    // The workspace the backend holds (version 2) and the file it is saved to.
    std::mutex workspace_lock;
    Json workspace;
    std::filesystem::path workspace_file;
    // The device's name in file names and topics: the workspace's, else the id made safe.
    std::string device_name(const std::string& id);

    // The page's limit alarms by device id; kept across a disconnect, as the definitions are the page's.
    std::mutex alarms_lock;
    std::unordered_map<std::string, std::shared_ptr<DeviceAlarms>> alarms;
    // The secured route of devices whose protocol is secure or auto, by device id.
    std::mutex secure_lock;
    std::unordered_map<std::string, std::shared_ptr<SecureDevice>> secure;

private:
    mutable std::mutex links_lock_;
    std::unordered_map<std::string, SessionRef> sessions_;
};

}  // namespace vantrel
