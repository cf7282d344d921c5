/*
 * Runs one polling loop for a device and shares its reads among all attached sinks and the alarms.
 * plan_locked() merges the wanted tags into one list without repeats, and run() reads that list
 * each cycle, evaluates the alarms and hands the cycle to the sinks that are due. Other methods
 * change the sinks, links and flags under m_; those that need the loop's attention call wake().
 * The loop runs on strand_, and the sinks' on_cycle, on_alarms and on_detach are called with m_
 * released.
 */
#include "vantrel/device_session.hpp"

#include <algorithm>

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "vantrel/device_alarms.hpp"
#include "vantrel/secure_device.hpp"
#include "vantrel/wall_clock.hpp"

namespace vantrel {

using ostra::s7::S7Tag;
using Clock = std::chrono::steady_clock;

std::string_view quality_name(Quality q) {
    switch (q) {
        case Quality::Good: return "good";
        case Quality::Stale: return "stale";
        case Quality::Refused: return "refused";
    }
    // A value that no case takes is reported as stale rather than as good.
    return "stale";
}

// Derives the error kind from the wording, so a change to the reader's texts changes the kind. The
// two searches come before the prefix test because their phrases may stand anywhere in the text. A
// text that merely starts with "item error" stays PlcRefused, while "no value in the answer"
// becomes Protocol.
CommandError item_error(const std::string& reason) {
    auto kind = ErrorKind::PlcRefused;
    if (reason.find("object does not exist") != std::string::npos) kind = ErrorKind::NotFound;
    else if (reason.find("access denied") != std::string::npos) kind = ErrorKind::Protection;
    else if (reason.rfind("item error", 0) != 0) kind = ErrorKind::Protocol;  // a value that did not decode
    return CommandError(ostra::protocol::ProtocolError(kind, reason));
}

// A stored fault wins because it carries its own kind and fix; the plain text would have to be
// classified again.
CommandError item_error(const TagReading& r) { return r.fault ? *r.fault : item_error(r.error); }

Json reading_json(const std::string& name, const std::string& address, const S7Tag& tag, const TagReading& r) {
    Json j = Json::object();
    j["name"] = name;
    j["address"] = address;
    // A name has the CPU's type, known once read.
    const auto type = tag.symbol.empty() ? tag.data_type : r.value ? r.value->kind : tag.data_type;
    // A tag by name that has no value yet gets an empty type, since the planned data_type says
    // nothing about it.
    j["data_type"] = tag.symbol.empty() || r.value ? std::string(type.name()) : std::string();
    j["value"] = ostra::s7::to_json_value(r.value);
    j["quality"] = quality_name(r.quality);
    // A refusal, or a stale value of a route that failed on its own: with why.
    if (r.quality == Quality::Refused || !r.error.empty()) {
        const auto e = item_error(r);
        j["err"] = e.text;
        j["kind"] = e.kind_name();
        if (!e.fix.empty()) j["fix"] = e.fix;
    }
    return j;
}

// timer_ is built on strand_, so its waits and the cancels posted by wake() do not run at the same
// time.
DeviceSession::DeviceSession(std::string id, asio::any_io_executor ex, std::shared_ptr<EventSink> events,
                             AlarmSource alarms)
    : id_(std::move(id)), strand_(asio::make_strand(ex)), events_(std::move(events)), alarm_source_(std::move(alarms)),
      timer_(strand_) {}

DeviceSession::~DeviceSession() = default;

// Returns the previous link, so its last reference is not dropped while m_ is held. A cycle under
// way keeps the link it started with; the new one is used from the next cycle on.
std::shared_ptr<DeviceLink> DeviceSession::set_link(std::shared_ptr<DeviceLink> link) {
    std::lock_guard lk(m_);
    return std::exchange(link_, std::move(link));
}

std::shared_ptr<DeviceLink> DeviceSession::link() const {
    std::lock_guard lk(m_);
    return link_;
}

void DeviceSession::set_secure(std::shared_ptr<SecureDevice> secure) {
    std::lock_guard lk(m_);
    secure_ = std::move(secure);
}

// Leaves the session without a link: later cycles report classic tags as not connected until
// set_link() supplies another.
std::shared_ptr<DeviceLink> DeviceSession::take_link() {
    std::lock_guard lk(m_);
    return std::exchange(link_, nullptr);
}

void DeviceSession::wake() {
    {
        // Kept for a loop that is reading now: its next wait must not sleep through the change.
        std::lock_guard lk(m_);
        wake_pending_ = true;
    }
    // The cancel ends a wait in progress, and the flag above covers the time when there is no wait
    // to cancel. Both are needed.
    asio::post(strand_, [self = shared_from_this()] { self->timer_.cancel(); });
}

// Reads and clears the flag in one step, so several wakes before the loop looks count as one.
bool DeviceSession::take_wake() {
    std::lock_guard lk(m_);
    return std::exchange(wake_pending_, false);
}

// Adds a sink or replaces the one under the same key. The sink must not be null, as its revision
// is read at once.
void DeviceSession::attach(const std::string& key, std::shared_ptr<SessionSink> sink) {
    std::shared_ptr<SessionSink> replaced;
    {
        std::lock_guard lk(m_);
        auto& e = sinks_[key];
        replaced = std::exchange(e.sink, std::move(sink));
        // An empty due time lies before any current time, so the sink is served in the first cycle
        // that includes it.
        e.due = {};
        e.revision = e.sink->revision();
        // The revision was just recorded and would show no change, so the flag is what brings the
        // new sink into the plan.
        dirty_ = true;
    }
    if (replaced) replaced->on_detach();
    wake();
}

std::shared_ptr<SessionSink> DeviceSession::find(const std::string& key) const {
    std::lock_guard lk(m_);
    auto it = sinks_.find(key);
    return it == sinks_.end() ? nullptr : it->second.sink;
}

// Returns null for an unknown key, so a second detach does not call on_detach again. The loop is
// not woken; it drops the sink's tags when it next plans.
std::shared_ptr<SessionSink> DeviceSession::detach(const std::string& key) {
    std::shared_ptr<SessionSink> sink;
    {
        std::lock_guard lk(m_);
        auto node = sinks_.extract(key);
        if (node.empty()) return nullptr;
        sink = std::move(node.mapped().sink);
        dirty_ = true;
    }
    // m_ is released by now, so the callback can use the session's own methods.
    sink->on_detach();
    return sink;
}

std::vector<std::string> DeviceSession::sink_keys() const {
    std::lock_guard lk(m_);
    std::vector<std::string> keys;
    for (const auto& [k, e] : sinks_) keys.push_back(k);
    return keys;
}

bool DeviceSession::idle() const {
    std::lock_guard lk(m_);
    return sinks_.empty();
}

void DeviceSession::replan() {
    {
        std::lock_guard lk(m_);
        dirty_ = true;
    }
    wake();
}

std::uint64_t DeviceSession::cycles() const {
    std::lock_guard lk(m_);
    return seq_;
}

// Counts requests when they are started, failed ones included. A cycle that uses both routes adds
// two, and one without a link or tags may add none.
std::uint64_t DeviceSession::reads() const {
    std::lock_guard lk(m_);
    return reads_;
}

// Answers from the last finished cycle without touching the device. The result has one reading per
// requested tag, in the same order; a tag that was not in that cycle keeps a default reading.
std::vector<TagReading> DeviceSession::last_readings(const std::vector<S7Tag>& tags) const {
    std::lock_guard lk(m_);
    std::vector<TagReading> out(tags.size());
    for (std::size_t i = 0; i < tags.size(); ++i)
        for (std::size_t j = 0; j < last_tags_.size() && j < last_.size(); ++j)
            if (same_place(last_tags_[j], tags[i])) {
                out[i] = last_[j];
                break;
            }
    return out;
}

// running_ keeps a second loop from starting beside the first, and a closed session does not start
// again. The spawned task holds the session, so it lives until run() returns.
void DeviceSession::start() {
    {
        std::lock_guard lk(m_);
        if (running_ || closed_) return;
        running_ = true;
    }
    asio::co_spawn(strand_, [self = shared_from_this()] { return self->run(); }, [](std::exception_ptr) {});
}

// Empties sinks_ in one swap, then tells each sink with m_ released. The wake makes a sleeping
// loop notice closed_ and end.
void DeviceSession::close() {
    std::map<std::string, Entry> sinks;
    {
        std::lock_guard lk(m_);
        closed_ = true;
        sinks.swap(sinks_);
    }
    for (auto& [k, e] : sinks) e.sink->on_detach();
    wake();
}

// The caller holds m_. A replan is due when the flag is set, when a sink's revision differs from
// the one last planned, or when the alarm source returns a different object than last time.
bool DeviceSession::replan_needed_locked() const {
    if (dirty_) return true;
    for (const auto& [k, e] : sinks_)
        if (e.sink->revision() != e.revision) return true;
    return alarm_source_ && alarm_source_() != planned_alarms_;
}

// Merges equal places: if sink A wants X and Y and sink B wants Y and Z, tags becomes X, Y, Z,
// with places {0, 1} for A and {1, 2} for B. The caller holds m_.
DeviceSession::Plan DeviceSession::plan_locked() {
    Plan p;
    auto place = [&](const S7Tag& t) {
        for (std::size_t i = 0; i < p.tags.size(); ++i)
            if (same_place(p.tags[i], t)) return i;
        p.tags.push_back(t);
        return p.tags.size() - 1;
    };
    std::optional<std::chrono::milliseconds> interval;
    for (auto& [key, e] : sinks_) {
        // The revision is noted before the tags are fetched, so a change that comes in between
        // still shows as a difference and leads to another plan.
        e.revision = e.sink->revision();
        std::vector<std::size_t> at;
        for (const auto& t : e.sink->tags()) at.push_back(place(t));
        p.places.emplace_back(key, std::move(at));
        // The shortest wish sets the pace, but no sink can push it below 10 ms.
        const auto iv = std::max(e.sink->interval(), std::chrono::milliseconds(10));
        interval = interval ? std::min(*interval, iv) : iv;
    }
    p.alarms = alarm_source_ ? alarm_source_() : nullptr;
    planned_alarms_ = p.alarms;
    if (p.alarms) {
        const auto alarm_plan = p.alarms->plan_read(p.tags);
        // The extra alarm tags go at the end, so the indexes already given to the sinks stay
        // valid.
        p.tags.insert(p.tags.end(), alarm_plan.extra.begin(), alarm_plan.extra.end());
        p.alarm_at = alarm_plan.at;
        if (!p.alarm_at.empty()) interval = interval ? std::min(*interval, kAlarmInterval) : kAlarmInterval;
    }
    // Zero means nothing to poll. A sink cannot cause it because of the 10 ms floor above, so
    // run() can use it as the sign to sleep.
    p.interval = interval.value_or(std::chrono::milliseconds(0));
    dirty_ = false;
    return p;
}

void DeviceSession::emit_alarms(const std::vector<AlarmNotice>& notices) {
    if (!events_) return;
    for (const auto& n : notices) {
        // The try sits inside the loop so that one failed notice does not hold back the next.
        try {
            events_->emit("alarm", {{"deviceId", id_}, {"device_id", id_}, {"transition", n.transition},
                                    {"message", n.log}, {"alarm", n.entry}});
        } catch (...) {
            // A listener's failure is its own.
        }
    }
}

// For alarm changes that arise outside a poll. The events go out on the caller's thread, while the
// sinks are called on the strand so that on_alarms does not overlap with a callback from run().
// The lambda holds its own copies of the sinks and notices.
void DeviceSession::announce(const std::vector<AlarmNotice>& notices) {
    if (notices.empty()) return;
    emit_alarms(notices);
    std::vector<std::shared_ptr<SessionSink>> sinks;
    {
        std::lock_guard lk(m_);
        for (const auto& [k, e] : sinks_) sinks.push_back(e.sink);
    }
    asio::post(strand_, [sinks, notices] {
        for (const auto& s : sinks) s->on_alarms(notices);
    });
}

asio::awaitable<void> DeviceSession::run() {
    constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);
    Plan plan;
    Clock::time_point next = Clock::now();
    // Runs parallel to plan.tags, with the last good value of each tag or nothing if there was
    // none; both must be rebuilt together.
    std::vector<std::optional<ostra::s7::S7Value>> last_good;
    for (;;) {
        std::shared_ptr<DeviceLink> link;
        std::shared_ptr<SecureDevice> secure;
        {
            std::lock_guard lk(m_);
            if (closed_) break;
            if (replan_needed_locked()) {
                auto old_tags = std::move(plan.tags);
                auto old_good = std::move(last_good);
                plan = plan_locked();
                // Stale values stay with their tags across a new plan.
                last_good.assign(plan.tags.size(), std::nullopt);
                for (std::size_t i = 0; i < plan.tags.size(); ++i)
                    for (std::size_t j = 0; j < old_tags.size() && j < old_good.size(); ++j)
                        if (same_place(plan.tags[i], old_tags[j])) last_good[i] = old_good[j];
            }
            // Local copies keep both routes alive through the awaits below, even if they are
            // replaced meanwhile.
            link = link_;
            secure = secure_;
        }
        if (plan.interval.count() == 0) {
            // Nothing wanted: sleep until a sink or an alarm comes.
            if (take_wake()) continue;
            // This wait has no end of its own and relies on the cancel from wake().
            timer_.expires_at(Clock::time_point::max());
            co_await timer_.async_wait(kTuple);
            take_wake();
            // Starts the schedule afresh, or the time asleep would count as lateness.
            next = Clock::now();
            continue;
        }
        Cycle cycle;
        cycle.interval = plan.interval;
        cycle.readings.resize(plan.tags.size());
        const auto sent = Clock::now();
        // A poll due at 1000 ms and sent at 1012 ms is 12 ms late; an early one counts as 0.
        cycle.late_ms = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(sent - next).count());
        // Absolute addresses go in one classic read, names in one request over the secured route
        // (split only where the CPU's limit says), both in the same cycle.
        std::vector<std::size_t> classic_at, named_at;
        std::vector<S7Tag> classic;
        std::vector<std::string> names;
        for (std::size_t i = 0; i < plan.tags.size(); ++i) {
            if (plan.tags[i].symbol.empty()) {
                // The two index lists lead from a position in a route's answer back to the tag's
                // place in the plan.
                classic_at.push_back(i);
                classic.push_back(plan.tags[i]);
            } else {
                named_at.push_back(i);
                names.push_back(plan.tags[i].symbol);
            }
        }
        auto client = link ? link->client()
                           : std::expected<DeviceLink::ClientRef, CommandError>(std::unexpected(
                                 CommandError(ErrorKind::NotConnected, "Device '" + id_ + "' is not connected")));
        // The part that failed as a whole: stale values, with the reason beside them.
        auto stale = [&](const std::vector<std::size_t>& at, const CommandError& e) {
            // last_good may be empty here, so a stale reading can be without a value.
            for (auto i : at) cycle.readings[i] = {last_good[i], Quality::Stale, e.text, e};
        };
        std::optional<CommandError> classic_error, named_error;
        if (client && !classic.empty()) {
            {
                std::lock_guard lk(m_);
                ++reads_;
            }
            // classic is not moved from, because the choice of error below still asks whether it
            // is empty.
            auto items = co_await (*client)->read_items(classic);
            if (items) {
                for (std::size_t k = 0; k < classic_at.size(); ++k) {
                    const auto i = classic_at[k];
                    auto& r = cycle.readings[i];
                    if (k < items->size() && (*items)[k].value) {
                        r.value = std::move((*items)[k].value);
                        r.quality = Quality::Good;
                        last_good[i] = r.value;
                    } else {
                        // An answer shorter than the request refuses the tags it leaves out.
                        // last_good is untouched, so a later outage can still show the earlier
                        // value.
                        r.quality = Quality::Refused;
                        r.error = k < items->size() ? (*items)[k].error : "no value in the answer";
                    }
                }
            } else {
                classic_error = CommandError(items.error());
            }
        } else if (!client) {
            // The link's own reason ("the PLC closed the connection"), not the retry's wording.
            const auto status = link ? link->status() : LinkStatus{};
            // The link's stored error is used only while its state is not Connected; otherwise the
            // client's own error stands.
            classic_error = status.error && status.state != LinkState::Connected ? CommandError(*status.error)
                                                                                 : client.error();
        }
        if (!names.empty() && !secure) {
            // Not an outage: each name is refused with what to change.
            for (auto i : named_at) {
                CommandError e(ErrorKind::BadInput, plan.tags[i].symbol + ": a tag by name needs the secured connection");
                e.fix = "connect the device with protocol secure (or auto)";
                cycle.readings[i] = {std::nullopt, Quality::Refused, e.text, e};
            }
        } else if (!names.empty()) {
            {
                std::lock_guard lk(m_);
                ++reads_;
            }
            auto reading = secure->read_typed(names);
            auto got = co_await std::move(reading);
            if (got) {
                for (std::size_t k = 0; k < named_at.size(); ++k) {
                    const auto i = named_at[k];
                    auto& r = cycle.readings[i];
                    if (k < got->size() && (*got)[k].value) {
                        r.value = std::move((*got)[k].value);
                        r.quality = Quality::Good;
                        last_good[i] = r.value;
                    } else {
                        r.quality = Quality::Refused;
                        r.fault = k < got->size() && (*got)[k].error ? *(*got)[k].error
                                                                     : CommandError(ErrorKind::Protocol, "no value in the answer");
                        r.error = r.fault->text;
                    }
                }
            } else {
                named_error = got.error();
            }
        }
        // No values at all is the cycle's error; one route down leaves the other's values good.
        const bool classic_failed = classic_error && (!classic.empty() || names.empty());
        const bool named_failed = named_error.has_value();
        // Say two addresses and one name are planned. If both routes fail, the cycle takes the
        // classic error. If just the classic one fails, the two addresses turn stale and the name
        // stays good. A missing link does not matter to a plan made of names alone.
        if (classic_failed && (names.empty() || named_failed)) cycle.error = classic_error;
        else if (named_failed && classic.empty()) cycle.error = named_error;
        else {
            if (classic_error && !classic.empty()) stale(classic_at, *classic_error);
            if (named_error) stale(named_at, *named_error);
        }
        cycle.t_ms = now_ms();
        cycle.latency_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count();
        // The reason stays in cycle.error, so the readings carry an empty error text of their own.
        if (cycle.error)
            for (std::size_t i = 0; i < plan.tags.size(); ++i) cycle.readings[i] = {last_good[i], Quality::Stale, {}, std::nullopt};

        std::vector<AlarmNotice> notices;
        if (plan.alarms) {
            if (cycle.error) {
                plan.alarms->no_values(cycle.t_ms);
            } else {
                // Alarms get good values alone; a stale or refused reading reaches them as no
                // value, not as an old one.
                std::vector<std::optional<ostra::s7::S7Value>> values(plan.tags.size());
                for (std::size_t i = 0; i < plan.tags.size(); ++i)
                    if (cycle.readings[i].quality == Quality::Good) values[i] = cycle.readings[i].value;
                AlarmReadPlan ap;
                ap.at = plan.alarm_at;
                notices = plan.alarms->update(cycle.t_ms, ap, values);
            }
        }

        // The pointers lead into plan.places, which stays unchanged until the next pass of the
        // loop.
        std::vector<std::pair<std::shared_ptr<SessionSink>, const std::vector<std::size_t>*>> due;
        std::vector<std::shared_ptr<SessionSink>> all;
        const auto now = Clock::now();
        {
            std::lock_guard lk(m_);
            // close() may have come during the read; the cycle is then dropped before it is
            // numbered or delivered.
            if (closed_) break;
            cycle.seq = ++seq_;
            last_tags_ = plan.tags;
            last_ = cycle.readings;
            for (const auto& [key, e] : sinks_) all.push_back(e.sink);
            for (const auto& [key, at] : plan.places) {
                auto it = sinks_.find(key);
                // A sink that is gone, or whose revision has moved on, is passed over, since its
                // planned places may not match its tags any more.
                if (it == sinks_.end() || it->second.revision != it->second.sink->revision()) continue;
                auto& e = it->second;
                // Allows for small timer differences: a sink due in 3 ms is served now instead of
                // a whole cycle later.
                if (e.due > now + std::chrono::milliseconds(5)) continue;
                // The sink's own interval on the same overrun rule: missed turns are skipped.
                const auto iv = std::max(e.sink->interval(), plan.interval);
                e.due = (e.due == Clock::time_point{} ? now : e.due) + iv;
                // Keeps the sink on its own beat. With an interval of 100, a due time of 1000 and
                // now at 1250, the remainder is 50 and the next turn is 1300.
                if (e.due <= now) e.due = now + iv - (now - e.due) % iv;
                due.emplace_back(e.sink, &at);
            }
        }
        emit_alarms(notices);
        // Every sink hears of the alarm changes, due this cycle or not: a recording writes them with its next batch.
        if (!notices.empty())
            for (const auto& s : all) s->on_alarms(notices);
        for (const auto& [sink, at] : due) sink->on_cycle(cycle, *at);
        {
            std::vector<std::shared_ptr<SessionSink>> ended;
            {
                std::lock_guard lk(m_);
                // Finished sinks leave after delivery, so a sink that becomes done in on_cycle is
                // removed in the same cycle. dirty_ then drops its tags from the plan.
                for (auto it = sinks_.begin(); it != sinks_.end();)
                    if (it->second.sink->done()) {
                        ended.push_back(std::move(it->second.sink));
                        it = sinks_.erase(it);
                        dirty_ = true;
                    } else {
                        ++it;
                    }
            }
            for (auto& s : ended) s->on_detach();
        }

        // One overrun rule: after a stall the missed polls are skipped, never made up in a burst.
        next += plan.interval;
        const auto after = Clock::now();
        // The added interval keeps next ahead of the clock even when the two are equal: at a
        // remainder of 0 the poll moves one full interval on.
        if (next <= after) next = after + plan.interval - (after - next) % plan.interval;
        // A wake (a new sink, new tags) polls now and starts the schedule over from there.
        if (take_wake()) {
            next = Clock::now();
            continue;
        }
        timer_.expires_at(next);
        co_await timer_.async_wait(kTuple);
        if (take_wake()) next = Clock::now();
    }
    std::lock_guard lk(m_);
    // Both ways out of the loop are breaks on closed_, and both pass through here.
    running_ = false;
}

}  // namespace vantrel
