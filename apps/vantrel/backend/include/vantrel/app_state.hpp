#pragma once
// What every command shares: the device links by device id and the
// simulator slot. The map's lock is held only to look up, insert, remove or
// list, never across a suspension, so a plain mutex serves and a command's
// lookup costs no scheduling.
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <asio/awaitable.hpp>

#include "ostra/async/async_mutex.hpp"
#include "ostra/s7/client.hpp"
#include "vantrel/device_link.hpp"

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

    explicit AppState(std::shared_ptr<EventSink> events = nullptr) : events(std::move(events)) {}

    // The live client of id; otherwise the text a command fails with at once:
    // "Device '<id>' is not connected", or the link's "Reconnecting to …".
    std::expected<ClientRef, CommandError> client(const std::string& id) const;
    LinkRef link(const std::string& id) const;
    // Registers link under id and returns the one it replaced, if any.
    LinkRef insert_link(const std::string& id, const LinkRef& link);
    // Takes the entry out; the caller closes it after the lock is released.
    LinkRef remove_link(const std::string& id);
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

    // The page's recordings by device id, running or ended; only the record commands touch them.
    std::mutex recorders_lock;
    std::unordered_map<std::string, std::shared_ptr<DeviceRecorder>> recorders;
    // Devices publishing to an MQTT broker, by device id; only the publish commands touch it.
    std::mutex publishing_lock;
    std::unordered_map<std::string, std::shared_ptr<TagPublishing>> publishing;
    // The page's limit alarms by device id; kept across a disconnect, as the definitions are the page's.
    std::mutex alarms_lock;
    std::unordered_map<std::string, std::shared_ptr<DeviceAlarms>> alarms;
    // The secured route of devices whose protocol is secure or auto, by device id.
    std::mutex secure_lock;
    std::unordered_map<std::string, std::shared_ptr<SecureDevice>> secure;

private:
    mutable std::mutex links_lock_;
    std::unordered_map<std::string, LinkRef> links_;
};

}  // namespace vantrel
