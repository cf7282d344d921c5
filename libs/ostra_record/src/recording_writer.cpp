#include "ostra/record/recording_writer.hpp"

#include <algorithm>

#include "schema.hpp"
#include "sqlite_db.hpp"

namespace ostra::record {

// Text has no number and gives nullopt. Integers beyond 2^53 are rounded by the conversion to
// double.
std::optional<double> number_of(const SampleValue& v) {
    if (const auto* i = std::get_if<std::int64_t>(&v)) return double(*i);
    if (const auto* d = std::get_if<double>(&v)) return *d;
    return std::nullopt;
}

std::string_view link_change_name(LinkChange c) { return c == LinkChange::Lost ? "lost" : "back"; }

struct RecordingWriter::Impl {
    std::string path;
    SqliteDb db;
    Statement begin, commit, rollback, sample, link, alarm;
    std::uint64_t samples = 0;
    std::optional<RecordError> failed;
    bool closed = false;
};

RecordingWriter::RecordingWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RecordingWriter::RecordingWriter(RecordingWriter&&) noexcept = default;
RecordingWriter& RecordingWriter::operator=(RecordingWriter&&) noexcept = default;
RecordingWriter::~RecordingWriter() {
    if (impl_) (void)close();
}

std::expected<void, RecordError> RecordingWriter::close() {
    if (!impl_ || impl_->closed) return {};
    auto& m = *impl_;
    m.closed = true;
    m.failed = RecordError{"the recording is closed", false};
    for (auto* s : {&m.begin, &m.commit, &m.rollback, &m.sample, &m.link, &m.alarm}) *s = Statement();
    auto checkpoint = m.db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    auto closed = m.db.close_now();
    if (!checkpoint) return std::unexpected(checkpoint.error());
    return closed;
}
const std::string& RecordingWriter::path() const { return impl_->path; }
std::uint64_t RecordingWriter::samples_written() const { return impl_->samples; }

std::expected<RecordingWriter, RecordError> RecordingWriter::create(const std::string& path, const RecordingMeta& meta,
                                                                    const std::vector<TagInfo>& tags, WriterLimits limits) {
    auto db = SqliteDb::open(path, OpenMode::Create);
    if (!db) return std::unexpected(db.error());
    auto impl = std::make_unique<Impl>();
    impl->path = path;
    impl->db = std::move(*db);
    // A file that is there already belongs to someone: say that, rather than SQLite's
    // words about its insides ("file is not a database", "table meta already exists").
    {
        auto schema = impl->db.prepare("SELECT count(*) FROM sqlite_master");
        auto row = schema ? schema->step() : std::expected<bool, RecordError>(false);
        if (!schema || !row || (*row && schema->integer(0) > 0))
            return std::unexpected(RecordError{"the file exists already, and a recording is only ever written to a new one", false});
    }
    // WAL with synchronous=NORMAL: a commit survives a killed process, and a power
    // cut can lose only the last commits, never the file's consistency.
    for (auto sql : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL", "PRAGMA foreign_keys=OFF"})
        if (auto r = impl->db.exec(sql); !r) return std::unexpected(r.error());
    if (limits.max_bytes > 0) {
        // Pages of the default 4 KiB; SQLite answers "full" at the bound, as a full disk would.
        const auto pages = std::max<std::uint64_t>(limits.max_bytes / 4096, 8);
        if (auto r = impl->db.exec("PRAGMA max_page_count=" + std::to_string(pages)); !r) return std::unexpected(r.error());
    }
    if (auto r = impl->db.exec("BEGIN"); !r) return std::unexpected(r.error());
    if (auto r = impl->db.exec(kSchemaSql); !r) return std::unexpected(r.error());
    auto meta_row = impl->db.prepare("INSERT INTO meta(version, device, started) VALUES(?, ?, ?)");
    if (!meta_row) return std::unexpected(meta_row.error());
    meta_row->bind(1, std::int64_t(kSchemaVersion));
    meta_row->bind(2, std::string_view(meta.device));
    meta_row->bind(3, meta.started_ms);
    if (auto r = meta_row->run(); !r) return std::unexpected(r.error());
    auto tag_row = impl->db.prepare("INSERT INTO tags(id, name, address, type, unit) VALUES(?, ?, ?, ?, ?)");
    if (!tag_row) return std::unexpected(tag_row.error());
    for (std::size_t i = 0; i < tags.size(); ++i) {
        tag_row->bind(1, std::int64_t(i + 1));
        tag_row->bind(2, std::string_view(tags[i].name));
        tag_row->bind(3, std::string_view(tags[i].address));
        tag_row->bind(4, std::string_view(tags[i].type));
        tag_row->bind(5, std::string_view(tags[i].unit));
        if (auto r = tag_row->run(); !r) return std::unexpected(r.error());
    }
    if (auto r = impl->db.exec("COMMIT"); !r) return std::unexpected(r.error());
    const std::pair<Statement*, const char*> statements[] = {
        {&impl->begin, "BEGIN"},
        {&impl->commit, "COMMIT"},
        {&impl->rollback, "ROLLBACK"},
        {&impl->sample, "INSERT INTO samples(t_ms, tag, value) VALUES(?, ?, ?)"},
        {&impl->link, "INSERT INTO link_events(t_ms, state, reason) VALUES(?, ?, ?)"},
        {&impl->alarm, "INSERT INTO alarm_events(t_ms, tag, kind, state, limit_value, value) VALUES(?, ?, ?, ?, ?, ?)"},
    };
    for (auto [target, sql] : statements) {
        auto s = impl->db.prepare(sql);
        if (!s) return std::unexpected(s.error());
        *target = std::move(*s);
    }
    return RecordingWriter(std::move(impl));
}

std::expected<void, RecordError> RecordingWriter::write(const Batch& batch) {
    auto& m = *impl_;
    if (m.failed) return std::unexpected(*m.failed);
    // An empty batch opens no transaction. The check for an earlier failure stands before it, so a
    // failed writer reports its error even for an empty batch.
    if (batch.empty()) return {};
    // The result of the rollback is ignored: SQLite may have rolled back by itself on a full disk,
    // or BEGIN may have failed, and then ROLLBACK is an error of its own. The caller gets the
    // first error.
    auto fail = [&](RecordError e) -> std::expected<void, RecordError> {
        (void)m.rollback.run();
        m.failed = e;
        return std::unexpected(e);
    };
    if (auto r = m.begin.run(); !r) return fail(r.error());
    for (const auto& s : batch.samples) {
        m.sample.bind(1, s.t_ms);
        // With foreign_keys off SQLite does not check this id, so the caller must pass an index
        // into the tag list given to create().
        m.sample.bind(2, std::int64_t(s.tag + 1));
        m.sample.bind(3, s.value);
        if (auto r = m.sample.run(); !r) return fail(r.error());
    }
    for (const auto& l : batch.links) {
        m.link.bind(1, l.t_ms);
        m.link.bind(2, link_change_name(l.state));
        m.link.bind(3, std::string_view(l.reason));
        if (auto r = m.link.run(); !r) return fail(r.error());
    }
    for (const auto& a : batch.alarms) {
        m.alarm.bind(1, a.t_ms);
        m.alarm.bind(2, std::int64_t(a.tag + 1));
        m.alarm.bind(3, std::string_view(a.kind));
        m.alarm.bind(4, std::string_view(a.state));
        m.alarm.bind(5, a.limit);
        m.alarm.bind(6, a.value);
        if (auto r = m.alarm.run(); !r) return fail(r.error());
    }
    if (auto r = m.commit.run(); !r) return fail(r.error());
    m.samples += batch.samples.size();
    return {};
}

}  // namespace ostra::record
