/*
 * Polls the planned tags of one device at a fixed interval and writes each poll's samples, gaps
 * and alarm events into a recording file. start() creates the file and spawns run(), which loops
 * over read_once(), recorder_ and writer_ until stop() is called or a write fails. Alarms come in
 * through note_alarms() and wait in pending_alarms_ for the next batch. m_ guards that list and
 * status_; the device read and the file write both happen with m_ released.
 */
#include "vantrel/device_recorder.hpp"

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "ostra/platform/utf8_path.hpp"
#include "vantrel/app_state.hpp"
#include "vantrel/device_alarms.hpp"
#include "vantrel/recording_files.hpp"
#include "vantrel/secure_device.hpp"
#include "vantrel/wall_clock.hpp"

namespace vantrel {

namespace rec = ostra::record;

Json to_json(const RecorderStatus& s) {
    Json j = Json::object();
    j["deviceId"] = s.device_id;
    j["file"] = s.file;
    j["running"] = s.running;
    j["size"] = s.size;
    j["durationS"] = s.duration_s;
    j["samples"] = s.samples;
    j["gaps"] = s.gaps;
    j["error"] = s.error.empty() ? Json(nullptr) : Json(s.error);
    return j;
}

// recorder_ takes its tag count from plan_, since the plan parameter has been moved from.
DeviceRecorder::DeviceRecorder(AppState& state, asio::any_io_executor ex, Plan plan, rec::RecordingWriter writer)
    : state_(state), plan_(std::move(plan)), timer_(std::move(ex)), writer_(std::move(writer)),
      recorder_({}, {}, plan_.tags.size()) {
    status_.device_id = plan_.device_id;
    status_.file = ostra::platform::path_to_utf8(plan_.path.filename());
    status_.running = true;
}

std::expected<std::shared_ptr<DeviceRecorder>, std::string> DeviceRecorder::start(AppState& state, asio::any_io_executor ex,
                                                                                  Plan plan) {
    // A folder that cannot be made throws nothing here; the failure is left to show when the file
    // is created below.
    std::error_code ec;
    std::filesystem::create_directories(plan.path.parent_path(), ec);
    // SQLite takes UTF-8 paths; string() on Windows would give the code page's bytes, or fail on a user
    // folder named outside it.
    auto writer = rec::RecordingWriter::create(ostra::platform::path_to_utf8(plan.path), {1, plan.device_id, now_ms()},
                                               plan.infos);
    if (!writer)
        return std::unexpected("Cannot create the recording " + ostra::platform::path_to_utf8(plan.path.filename()) + ": " +
                               writer.error().text);
    // plan is moved from here on, so its path and infos have to be used before this line.
    auto r = std::make_shared<DeviceRecorder>(state, ex, std::move(plan), std::move(*writer));
    // The task holds its recorder, so it lives until the poll ends.
    asio::co_spawn(ex, [r]() { return r->run(); }, [](std::exception_ptr) {});
    return r;
}

// The exchange turns a second call into a no-op. An asio timer must not be used from two threads
// at once, so the cancel is posted to the timer's executor; it ends a wait in progress and run()
// then sees stopped_.
void DeviceRecorder::stop() {
    if (stopped_.exchange(true)) return;
    asio::post(timer_.get_executor(), [self = shared_from_this()] { self->timer_.cancel(); });
}

RecorderStatus DeviceRecorder::status() const {
    std::lock_guard lk(m_);
    auto s = status_;
    // The size is measured on each call, while the other figures date from the loop's last write.
    s.size = recording_size(plan_.path);
    return s;
}

// Gives each alarm event the index of its tag in this plan: a notice at the place of the third
// planned tag gets tag 2. A notice for a tag outside the plan is dropped, and so is any that comes
// once the loop has ended, as no batch would take it.
void DeviceRecorder::note_alarms(const std::vector<AlarmNotice>& notices) {
    std::lock_guard lk(m_);
    if (!status_.running) return;
    for (const auto& n : notices) {
        for (std::size_t i = 0; i < plan_.tags.size(); ++i) {
            if (!same_place(plan_.tags[i], n.tag)) continue;
            auto e = n.event;
            e.tag = i;
            pending_alarms_.push_back(std::move(e));
            break;
        }
    }
}

// Returns one item per planned tag, in plan order. With tags 0, 1, 2 and a name for 1, classic_at
// is {0, 2} and name_at is {1}, so the second classic answer lands in out[2]. If either route
// fails as a whole, the entire poll is an error, even where the other route has answered.
asio::awaitable<std::expected<std::vector<ostra::s7::S7Client::ReadItem>, std::string>> DeviceRecorder::read_once() {
    using Items = std::vector<ostra::s7::S7Client::ReadItem>;
    std::vector<ostra::s7::S7Tag> classic;
    std::vector<std::size_t> classic_at;
    std::vector<std::string> names;
    std::vector<std::size_t> name_at;
    for (std::size_t i = 0; i < plan_.tags.size(); ++i) {
        if (i < plan_.names.size() && !plan_.names[i].empty()) {
            names.push_back(plan_.names[i]);
            name_at.push_back(i);
        } else {
            classic.push_back(plan_.tags[i]);
            classic_at.push_back(i);
        }
    }
    Items out(plan_.tags.size());
    auto client = state_.client(plan_.device_id);
    if (!client) co_return std::unexpected(client.error().text);
    if (!classic.empty()) {
        auto items = co_await (*client)->read_items(std::move(classic));
        if (!items) co_return std::unexpected(items.error().display());
        for (std::size_t k = 0; k < classic_at.size() && k < items->size(); ++k) out[classic_at[k]] = std::move((*items)[k]);
    }
    if (!names.empty()) {
        std::shared_ptr<SecureDevice> secure;
        {
            // The pointer is copied so that the shared lock is not held across the co_await below,
            // and the device stays alive for the read.
            std::lock_guard lk(state_.secure_lock);
            if (auto it = state_.secure.find(plan_.device_id); it != state_.secure.end()) secure = it->second;
        }
        if (!secure) co_return std::unexpected(std::string("the device has no secured connection for its tags by name"));
        auto reading = secure->read(std::move(names));
        auto got = co_await std::move(reading);
        if (!got) co_return std::unexpected(got.error().text);
        for (std::size_t k = 0; k < name_at.size() && k < got->size(); ++k) {
            auto& item = out[name_at[k]];
            const auto& v = (*got)[k];
            // A name without a value, or with one that does not convert to the tag's type, marks
            // its own item and leaves the rest of the poll intact.
            if (!v.value) {
                item.error = v.error;
                continue;
            }
            auto value = ostra::s7::value_from_json(plan_.tags[name_at[k]].data_type, *v.value);
            if (value) item.value = std::move(*value);
            else item.error = value.error();
        }
    }
    co_return out;
}

asio::awaitable<void> DeviceRecorder::run() {
    rec::Batch batch;
    std::vector<rec::AlarmTransition> transitions;
    auto next = std::chrono::steady_clock::now();
    while (!stopped_) {
        batch.clear();
        transitions.clear();
        auto items = co_await read_once();
        // A failed poll still goes through the recorder and on to the writer, so pending alarms
        // are written during an outage too.
        if (items) recorder_.read(now_ms(), std::move(*items), batch, transitions);
        else recorder_.failed(now_ms(), items.error(), batch);
        {
            std::lock_guard lk(m_);
            batch.alarms.insert(batch.alarms.end(), pending_alarms_.begin(), pending_alarms_.end());
            pending_alarms_.clear();
        }
        auto written = writer_.write(batch);
        {
            std::lock_guard lk(m_);
            status_.samples += written ? batch.samples.size() : 0;
            status_.gaps = recorder_.gaps();
            status_.duration_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
            if (!written) {
                status_.error = "Recording stopped: " + written.error().text + " (what was written before stays)";
                // Leaving the block releases m_, which is locked again after the loop.
                break;
            }
        }
        // Skips turns missed by a slow poll. With a 100 ms interval, a poll due at 0 that ends at
        // 350 moves next from 100 to 300; that wait returns at once and the following poll is due
        // at 400. The interval must be above zero or the skipping would not end.
        next += plan_.interval;
        while (next + plan_.interval <= std::chrono::steady_clock::now()) next += plan_.interval;
        timer_.expires_at(next);
        // as_tuple hands a cancelled wait back as a value instead of an exception, so stop() ends
        // the loop through its condition.
        co_await timer_.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    }
    std::lock_guard lk(m_);
    status_.running = false;
}

}  // namespace vantrel
