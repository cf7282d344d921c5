#include "vantrel/device_recorder.hpp"

#include "ostra/platform/utf8_path.hpp"
#include "vantrel/device_alarms.hpp"
#include "vantrel/recording_files.hpp"
#include "vantrel/wall_clock.hpp"

namespace vantrel {

namespace rec = ostra::record;

Json to_json(const RecorderStatus& s) {
    Json j = Json::object();
    j["device_id"] = s.device_id;
    j["file"] = s.file;
    j["running"] = s.running;
    j["size"] = s.size;
    j["duration_s"] = s.duration_s;
    j["samples"] = s.samples;
    j["gaps"] = s.gaps;
    j["tags"] = s.tags;
    j["err"] = s.error ? Json(s.error->text) : Json(nullptr);
    j["kind"] = s.error ? Json(s.error->kind_name()) : Json(nullptr);
    // The keys of earlier versions, until the page reads the ones above.
    j["deviceId"] = s.device_id;
    j["durationS"] = s.duration_s;
    j["error"] = j["err"];
    return j;
}

namespace {
CommandError record_error(std::string text, const rec::RecordError& e) {
    return CommandError(e.disk_full ? ErrorKind::DiskFull : ErrorKind::FileAccess, std::move(text) + e.text);
}
}  // namespace

DeviceRecorder::DeviceRecorder(Plan plan, rec::RecordingWriter writer, std::shared_ptr<EventSink> events)
    : plan_(std::move(plan)), events_(std::move(events)), recorder_(plan_.trigger, {}, plan_.tags.size()),
      writer_(std::move(writer)) {
    status_.device_id = plan_.device_id;
    status_.file = ostra::platform::path_to_utf8(plan_.path.filename());
    status_.running = true;
    for (const auto& i : plan_.infos) status_.tags.push_back(i.name);
}

std::expected<std::shared_ptr<DeviceRecorder>, CommandError> DeviceRecorder::create(Plan plan,
                                                                                   std::shared_ptr<EventSink> events) {
    std::error_code ec;
    std::filesystem::create_directories(plan.path.parent_path(), ec);
    // SQLite takes UTF-8 paths; string() on Windows would give the code page's bytes, or fail on a user
    // folder named outside it.
    const auto device = plan.device_name.empty() ? plan.device_id : plan.device_name;
    auto writer = rec::RecordingWriter::create(ostra::platform::path_to_utf8(plan.path), {1, device, now_ms()}, plan.infos);
    if (!writer)
        return std::unexpected(record_error(
            "Cannot create the recording " + ostra::platform::path_to_utf8(plan.path.filename()) + ": ", writer.error()));
    auto r = std::make_shared<DeviceRecorder>(std::move(plan), std::move(*writer), std::move(events));
    {
        std::lock_guard lk(r->m_);
        r->announce_locked(true);
    }
    return r;
}

void DeviceRecorder::stop() {
    std::lock_guard lk(m_);
    if (!writer_) return;
    if (!pending_alarms_.empty()) {
        rec::Batch last;
        last.alarms = std::move(pending_alarms_);
        (void)writer_->write(last);
    }
    if (auto closed = writer_->close(); !closed && !status_.error)
        status_.error = record_error("Recording closed with an error: ", closed.error());
    writer_.reset();
    status_.running = false;
    status_.duration_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    announce_locked(true);
}

bool DeviceRecorder::done() const {
    std::lock_guard lk(m_);
    return !writer_;
}

RecorderStatus DeviceRecorder::status() const {
    std::lock_guard lk(m_);
    auto s = status_;
    s.size = recording_size(plan_.path);
    return s;
}

void DeviceRecorder::announce_locked(bool force) {
    if (!events_) return;
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - announced_ < std::chrono::seconds(1)) return;
    announced_ = now;
    auto s = status_;
    s.size = recording_size(plan_.path);
    try {
        events_->emit("recording-status", to_json(s));
    } catch (...) {
        // A listener's failure is its own.
    }
}

void DeviceRecorder::on_alarms(const std::vector<AlarmNotice>& notices) {
    std::lock_guard lk(m_);
    if (!writer_) return;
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

void DeviceRecorder::on_cycle(const Cycle& cycle, std::span<const std::size_t> at) {
    rec::Batch batch;
    std::vector<rec::AlarmTransition> transitions;
    std::lock_guard lk(m_);
    if (!writer_) return;
    if (cycle.error) {
        recorder_.failed(cycle.t_ms, cycle.error->text, batch);
    } else {
        std::vector<ostra::s7::S7Client::ReadItem> items(at.size());
        for (std::size_t i = 0; i < at.size(); ++i) {
            const auto& r = cycle.readings[at[i]];
            if (r.quality == Quality::Good) items[i].value = r.value;
            else items[i].error = r.error;
        }
        recorder_.read(cycle.t_ms, std::move(items), batch, transitions);
    }
    batch.alarms.insert(batch.alarms.end(), pending_alarms_.begin(), pending_alarms_.end());
    pending_alarms_.clear();
    auto written = writer_->write(batch);
    status_.samples += written ? batch.samples.size() : 0;
    status_.gaps = recorder_.gaps();
    status_.duration_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    if (!written) {
        status_.error = record_error("Recording stopped: ", written.error());
        status_.error->text += " (what was written before stays)";
        (void)writer_->close();
        writer_.reset();
        status_.running = false;
        announce_locked(true);
        return;
    }
    announce_locked(false);
}

}  // namespace vantrel
