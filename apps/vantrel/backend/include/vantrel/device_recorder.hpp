#pragma once
// A recording of one device: a sink of its session that writes each cycle's
// values (through the trigger), the link's losses with their reasons and the
// alarm changes into one file, until stopped. Stopping closes the file and
// folds its write-ahead log in, so the file alone holds everything.
// The session calls it on its strand; status() and stop() may be called from any thread.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ostra/record/recording_writer.hpp"
#include "vantrel/device_session.hpp"
#include "vantrel/poll_recorder.hpp"
#include "vantrel/tag_values.hpp"

namespace vantrel {

struct AlarmNotice;

struct RecorderStatus {
    std::string device_id;
    std::string file;
    bool running = false;
    std::uint64_t size = 0;      // bytes on disk
    double duration_s = 0;
    std::uint64_t samples = 0, gaps = 0;
    std::vector<std::string> tags;  // their names, in the file's order
    std::optional<CommandError> error;  // why it stopped by itself (a full disk)
};
// The record_status entry and the "recording-status" event.
Json to_json(const RecorderStatus& s);

class DeviceRecorder : public SessionSink, public std::enable_shared_from_this<DeviceRecorder> {
public:
    struct Plan {
        std::string device_id;
        std::string device_name;  // in the file's meta: who was recorded
        std::filesystem::path path;
        std::vector<ostra::s7::S7Tag> tags;
        std::vector<ostra::record::TagInfo> infos;
        std::chrono::milliseconds interval{1000};
        ostra::record::TriggerConfig trigger;
    };
    // Creates the file; the error says why it could not be made (its kind: a full disk, no access …).
    static std::expected<std::shared_ptr<DeviceRecorder>, CommandError> create(Plan plan,
                                                                              std::shared_ptr<EventSink> events = nullptr);

    // Closes the file (checkpointed, no -wal left); later cycles write nothing. Safe from any thread.
    void stop();
    RecorderStatus status() const;
    const Plan& plan() const { return plan_; }

    std::vector<ostra::s7::S7Tag> tags() const override { return plan_.tags; }
    std::chrono::milliseconds interval() const override { return plan_.interval; }
    void on_cycle(const Cycle& cycle, std::span<const std::size_t> at) override;
    // The alarm changes of tags the recording holds; the others are left out, as its
    // events point into its own tag table.
    void on_alarms(const std::vector<AlarmNotice>& notices) override;
    bool done() const override;
    void on_detach() override { stop(); }

    DeviceRecorder(Plan plan, ostra::record::RecordingWriter writer, std::shared_ptr<EventSink> events);

private:
    void announce_locked(bool force);

    const Plan plan_;
    std::shared_ptr<EventSink> events_;
    PollRecorder recorder_;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point announced_{};
    mutable std::mutex m_;
    std::optional<ostra::record::RecordingWriter> writer_;  // none once stopped
    RecorderStatus status_;
    std::vector<ostra::record::AlarmEvent> pending_alarms_;
};

}  // namespace vantrel
