#pragma once
// A recording the page started for one device: its own poll of the chosen tags
// on the device's link, into a file of the recordings folder, until stopped.
// It runs on the device's executor; status() may be called from any thread.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/steady_timer.hpp>

#include "ostra/record/recording_writer.hpp"
#include "vantrel/poll_recorder.hpp"
#include "vantrel/tag_values.hpp"

namespace vantrel {

class AppState;
struct AlarmNotice;

struct RecorderStatus {
    std::string device_id;
    std::string file;
    bool running = false;
    std::uint64_t size = 0;      // bytes on disk
    double duration_s = 0;
    std::uint64_t samples = 0, gaps = 0;
    std::string error;           // why it stopped by itself (a full disk)
};
Json to_json(const RecorderStatus& s);

class DeviceRecorder : public std::enable_shared_from_this<DeviceRecorder> {
public:
    struct Plan {
        std::string device_id;
        std::filesystem::path path;
        std::vector<ostra::s7::S7Tag> tags;
        std::vector<ostra::record::TagInfo> infos;
        // Per tag: its name when it is read by name over the secured route, else empty.
        std::vector<std::string> names;
        std::chrono::milliseconds interval{1000};
    };
    // Creates the file and starts polling; the error says why the file could not be made.
    static std::expected<std::shared_ptr<DeviceRecorder>, std::string> start(AppState& state, asio::any_io_executor ex,
                                                                             Plan plan);
    // Ends the poll after the batch in flight; safe from any thread.
    void stop();
    RecorderStatus status() const;
    // The page's alarm changes, written with the next batch; those of tags the
    // recording does not hold are left out, as its events point into its own tag table.
    void note_alarms(const std::vector<AlarmNotice>& notices);

    DeviceRecorder(AppState& state, asio::any_io_executor ex, Plan plan, ostra::record::RecordingWriter writer);

private:
    asio::awaitable<void> run();
    // One value per tag: the absolute ones by the classic link, the names by the secured route.
    asio::awaitable<std::expected<std::vector<ostra::s7::S7Client::ReadItem>, std::string>> read_once();

    AppState& state_;
    Plan plan_;
    asio::steady_timer timer_;
    ostra::record::RecordingWriter writer_;
    PollRecorder recorder_;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    std::atomic<bool> stopped_{false};
    mutable std::mutex m_;
    RecorderStatus status_;
    std::vector<ostra::record::AlarmEvent> pending_alarms_;  // under m_
};

}  // namespace vantrel
