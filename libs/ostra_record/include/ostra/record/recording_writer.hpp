#pragma once
// Writes one recording file. Each write() is one transaction, so a crash or a
// pulled plug loses at most the batch in flight; the file stays readable (WAL).
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "ostra/record/record_types.hpp"

namespace ostra::record {

// What one poll cycle (or a few) adds to the file.
struct Batch {
    std::vector<Sample> samples;
    std::vector<LinkEvent> links;
    std::vector<AlarmEvent> alarms;
    bool empty() const { return samples.empty() && links.empty() && alarms.empty(); }
    void clear() { samples.clear(), links.clear(), alarms.clear(); }
};

struct WriterLimits {
    std::uint64_t max_bytes = 0;  // the file may not grow past this (0: no bound); then writes fail as a full disk
};

class RecordingWriter {
public:
    // Creates the file (never over an existing one) with its tables, meta row and tags.
    static std::expected<RecordingWriter, RecordError> create(const std::string& path, const RecordingMeta& meta,
                                                              const std::vector<TagInfo>& tags, WriterLimits limits = {});
    RecordingWriter(RecordingWriter&&) noexcept;
    RecordingWriter& operator=(RecordingWriter&&) noexcept;
    ~RecordingWriter();

    // One transaction; on failure nothing of the batch is in the file and what was
    // committed before stays. After a failure the writer refuses further batches.
    std::expected<void, RecordError> write(const Batch& batch);
    // Folds the write-ahead log into the file and closes it, so the file alone holds the
    // recording; later writes fail. The destructor does the same, without a word on failure.
    std::expected<void, RecordError> close();
    const std::string& path() const;
    std::uint64_t samples_written() const;

private:
    struct Impl;
    explicit RecordingWriter(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace ostra::record
