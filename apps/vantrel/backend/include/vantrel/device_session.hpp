#pragma once
// One device's acquisition: its link, one poll schedule over the union of the
// tags its sinks want (the page's views, a recording, a publishing, the CLI's
// watch), one planned read per cycle, and the one evaluation of its alarms.
// Each cycle hands one time-stamped batch of typed values to every sink that
// is due. Sinks are called on the session's strand; attach, detach and the
// accessors are safe from any thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include "ostra/s7/types.hpp"
#include "vantrel/device_link.hpp"
#include "vantrel/dispatch.hpp"

namespace vantrel {

class DeviceAlarms;
class SecureDevice;
struct AlarmNotice;

// How far a value in a cycle can be trusted.
enum class Quality : unsigned char {
    Good,     // read in this cycle
    Stale,    // the read failed or the link is down: the last good value, if any
    Refused,  // the PLC refused this item; no value
};
std::string_view quality_name(Quality q);

struct TagReading {
    std::optional<ostra::s7::S7Value> value;
    Quality quality = Quality::Stale;
    std::string error;  // a refused item's reason
    // Its kind and fix where the route knew them (a name over the secured route); else from the reason.
    std::optional<CommandError> fault;
};

// One poll cycle of the session, in the order of its planned tags.
struct Cycle {
    std::int64_t t_ms = 0;       // wall clock when the answer came (or the failure was known)
    std::uint64_t seq = 0;       // 1, 2, ... over the session's life
    std::int64_t latency_ms = 0; // from sending the read to its answer
    std::int64_t late_ms = 0;    // how long after its scheduled time the cycle began
    std::chrono::milliseconds interval{1000};
    // Set when this cycle has no values: the read failed or the link is down.
    std::optional<CommandError> error;
    std::vector<TagReading> readings;
};

// A consumer of a session's cycles.
class SessionSink {
public:
    virtual ~SessionSink() = default;
    // The tags it needs read; may change, with revision() bumped.
    virtual std::vector<ostra::s7::S7Tag> tags() const = 0;
    virtual std::uint64_t revision() const { return 0; }
    virtual std::chrono::milliseconds interval() const = 0;
    // One cycle; at[i] is where the sink's tag i sits in cycle.readings.
    virtual void on_cycle(const Cycle& cycle, std::span<const std::size_t> at) = 0;
    // Alarm changes (from a cycle, or an acknowledgement), before that cycle's on_cycle.
    virtual void on_alarms(const std::vector<AlarmNotice>&) {}
    // True once the sink wants no more cycles; the session then detaches it.
    virtual bool done() const { return false; }
    // Taken out of the session (detached, done or the session closed). Called once.
    virtual void on_detach() {}
};

class DeviceSession : public std::enable_shared_from_this<DeviceSession> {
public:
    using AlarmSource = std::function<std::shared_ptr<DeviceAlarms>()>;
    // The interval the alarms are watched at when no sink asks for a shorter one.
    static constexpr std::chrono::milliseconds kAlarmInterval{1000};

    DeviceSession(std::string id, asio::any_io_executor ex, std::shared_ptr<EventSink> events,
                  AlarmSource alarms = nullptr);
    ~DeviceSession();

    const std::string& id() const { return id_; }
    asio::any_io_executor executor() const { return strand_; }

    // The link reads go through; a new connect replaces it. Returns the one replaced.
    std::shared_ptr<DeviceLink> set_link(std::shared_ptr<DeviceLink> link);
    std::shared_ptr<DeviceLink> link() const;
    std::shared_ptr<DeviceLink> take_link();
    // The secured route the tags by name are read over; none: they are refused.
    void set_secure(std::shared_ptr<SecureDevice> secure);

    // Adds or replaces the sink under key; it gets cycles from the next one on.
    // A replaced sink is detached.
    void attach(const std::string& key, std::shared_ptr<SessionSink> sink);
    std::shared_ptr<SessionSink> find(const std::string& key) const;
    // Takes the sink out and calls its on_detach; null when there was none.
    std::shared_ptr<SessionSink> detach(const std::string& key);
    std::vector<std::string> sink_keys() const;
    // The alarms or a sink's tags changed: plan the read again and poll now.
    void replan();
    // Alarm changes that came from outside a cycle (an acknowledgement): to the sinks and the events.
    void announce(const std::vector<AlarmNotice>& notices);

    // Starts the poll task; idle while nothing is wanted.
    void start();
    // Ends the poll (a cycle in flight reaches no sink) and detaches every sink at once.
    void close();
    bool idle() const;  // no sinks

    std::uint64_t cycles() const;
    // The last cycle's readings of the tags of `tags` (stale ones included), by place.
    std::vector<TagReading> last_readings(const std::vector<ostra::s7::S7Tag>& tags) const;
    // Every read request this session sent, for the benchmark and the tests.
    std::uint64_t reads() const;

private:
    struct Entry {
        std::shared_ptr<SessionSink> sink;
        std::chrono::steady_clock::time_point due{};
        std::uint64_t revision = 0;
    };
    struct Plan {
        std::vector<ostra::s7::S7Tag> tags;
        std::vector<std::pair<std::string, std::vector<std::size_t>>> places;  // per sink key
        std::vector<std::size_t> alarm_at;
        std::shared_ptr<DeviceAlarms> alarms;
        std::chrono::milliseconds interval{0};  // 0: nothing wanted
    };
    asio::awaitable<void> run();
    Plan plan_locked();
    bool replan_needed_locked() const;
    void emit_alarms(const std::vector<AlarmNotice>& notices);
    void wake();
    bool take_wake();

    const std::string id_;
    asio::strand<asio::any_io_executor> strand_;
    std::shared_ptr<EventSink> events_;
    AlarmSource alarm_source_;
    asio::steady_timer timer_;

    mutable std::mutex m_;
    std::shared_ptr<DeviceLink> link_;
    std::shared_ptr<SecureDevice> secure_;
    std::map<std::string, Entry> sinks_;
    bool dirty_ = true;
    bool closed_ = false;
    bool running_ = false;
    bool wake_pending_ = false;
    std::shared_ptr<DeviceAlarms> planned_alarms_;
    std::vector<ostra::s7::S7Tag> last_tags_;
    std::vector<TagReading> last_;
    std::uint64_t seq_ = 0, reads_ = 0;
};

// A refused item's reason with its kind and fix ("object does not exist": not_found, check the DB).
CommandError item_error(const std::string& reason);
// A reading's error: the route's own, else item_error of its reason.
CommandError item_error(const TagReading& r);

// The JSON of one reading for the page: {name, address, data_type, value, quality, err?, kind?}.
Json reading_json(const std::string& name, const std::string& address, const ostra::s7::S7Tag& tag, const TagReading& r);

}  // namespace vantrel
