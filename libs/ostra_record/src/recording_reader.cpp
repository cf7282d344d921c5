/*
 * Reads a recording through SQLite. open() loads the meta row and the tag list once and keeps them
 * in Impl; each later query prepares its own statement, binds the range and steps until no row is
 * left. A failed step ends the query with its error, and methods that collect a list then drop
 * what they had gathered. Tag ids are turned into indexes on the way out, so results line up with
 * tags().
 */
#include "ostra/record/recording_reader.hpp"

#include "sqlite_db.hpp"

namespace ostra::record {

// Lives here so that the header needs no SQLite types; for the same reason the destructor and the
// moves are defined in this file, where Impl is complete.
struct RecordingReader::Impl {
    SqliteDb db;
    RecordingMeta meta;
    std::vector<TagInfo> tags;
};

RecordingReader::RecordingReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RecordingReader::RecordingReader(RecordingReader&&) noexcept = default;
RecordingReader& RecordingReader::operator=(RecordingReader&&) noexcept = default;
RecordingReader::~RecordingReader() = default;
// A moved-from reader has no impl_, so this and the other methods may not be called on it.
const RecordingMeta& RecordingReader::meta() const { return impl_->meta; }
const std::vector<TagInfo>& RecordingReader::tags() const { return impl_->tags; }

namespace {
// Tag ids are 1-based in the file and indexes 0-based here.
std::size_t tag_index(std::int64_t id) { return id > 0 ? std::size_t(id - 1) : 0; }
}  // namespace

std::expected<RecordingReader, RecordError> RecordingReader::open(const std::string& path) {
    auto db = SqliteDb::open(path, OpenMode::ReadOnly);
    if (!db) return std::unexpected(db.error());
    auto impl = std::make_unique<Impl>();
    impl->db = std::move(*db);
    auto meta = impl->db.prepare("SELECT version, device, started FROM meta");
    // A database without this table or these columns fails at prepare, which is how a foreign file
    // is told from a recording.
    if (!meta) return std::unexpected(RecordError{path + ": not a recording (" + meta.error().text + ")"});
    auto row = meta->step();
    if (!row) return std::unexpected(RecordError{path + ": " + row.error().text});
    if (!*row) return std::unexpected(RecordError{path + ": not a recording (no meta row)"});
    impl->meta = {int(meta->integer(0)), meta->text(1), meta->integer(2)};
    auto tags = impl->db.prepare("SELECT id, name, address, type, unit FROM tags ORDER BY id");
    if (!tags) return std::unexpected(tags.error());
    // step() gives an error, true for a row, or false at the end; the loops below follow the same
    // pattern.
    for (;;) {
        auto r = tags->step();
        if (!r) return std::unexpected(r.error());
        if (!*r) break;
        const auto i = tag_index(tags->integer(0));
        // Places each tag by its id, not by its position in the result. With ids 1 and 3, index 1
        // stays an empty TagInfo and samples of tag 3 still find index 2.
        if (impl->tags.size() <= i) impl->tags.resize(i + 1);
        impl->tags[i] = {tags->text(1), tags->text(2), tags->text(3), tags->text(4)};
    }
    return RecordingReader(std::move(impl));
}

// Streams the rows to each without collecting them, so a long recording need not fit in memory.
// After an error, each has already seen the earlier samples.
std::expected<void, RecordError> RecordingReader::samples(TimeRange range,
                                                          const std::function<void(const Sample&)>& each) const {
    auto s = impl_->db.prepare("SELECT t_ms, tag, value FROM samples WHERE t_ms BETWEEN ? AND ? ORDER BY t_ms, tag");
    if (!s) return std::unexpected(s.error());
    s->bind(1, range.from);
    s->bind(2, range.to);
    for (;;) {
        auto r = s->step();
        if (!r) return std::unexpected(r.error());
        if (!*r) return {};
        each(Sample{s->integer(0), tag_index(s->integer(1)), s->value(2)});
    }
}

std::expected<std::vector<LinkEvent>, RecordError> RecordingReader::links(TimeRange range) const {
    // Ordered by rowid rather than by time, so events sharing a millisecond keep a definite order.
    auto s = impl_->db.prepare("SELECT t_ms, state, reason FROM link_events WHERE t_ms BETWEEN ? AND ? ORDER BY rowid");
    if (!s) return std::unexpected(s.error());
    s->bind(1, range.from);
    s->bind(2, range.to);
    std::vector<LinkEvent> out;
    for (;;) {
        auto r = s->step();
        if (!r) return std::unexpected(r.error());
        if (!*r) return out;
        // Any state text other than "back" reads as Lost.
        out.push_back({s->integer(0), s->text(1) == "back" ? LinkChange::Back : LinkChange::Lost, s->text(2)});
    }
}

std::expected<std::vector<AlarmEvent>, RecordError> RecordingReader::alarms(TimeRange range) const {
    auto s = impl_->db.prepare(
        "SELECT t_ms, tag, kind, state, limit_value, value FROM alarm_events WHERE t_ms BETWEEN ? AND ? ORDER BY rowid");
    if (!s) return std::unexpected(s.error());
    s->bind(1, range.from);
    s->bind(2, range.to);
    std::vector<AlarmEvent> out;
    for (;;) {
        auto r = s->step();
        if (!r) return std::unexpected(r.error());
        if (!*r) return out;
        out.push_back({s->integer(0), tag_index(s->integer(1)), s->text(2), s->text(3), s->real(4), s->real(5)});
    }
}

// The query consists of four scalar subqueries, so it yields one row even when the tables are
// empty.
std::expected<RecordingSummary, RecordError> RecordingReader::summary() const {
    auto s = impl_->db.prepare(
        "SELECT (SELECT count(*) FROM samples), (SELECT count(*) FROM link_events WHERE state = 'lost'),"
        " (SELECT min(t_ms) FROM samples), (SELECT max(t_ms) FROM samples)");
    if (!s) return std::unexpected(s.error());
    auto r = s->step();
    if (!r) return std::unexpected(r.error());
    RecordingSummary out;
    out.samples = std::uint64_t(s->integer(0));
    out.gaps = std::uint64_t(s->integer(1));
    // min() and max() over no rows are NULL, which leaves both times empty; they are set together
    // or not at all.
    if (s->kind(2) == ColumnKind::Integer) out.first_ms = s->integer(2), out.last_ms = s->integer(3);
    return out;
}

// The result has one series per tag, indexed like tags(). Spans without numeric samples are left
// out, so a series may be shorter than buckets, or empty.
std::expected<std::vector<std::vector<MinMax>>, RecordError> RecordingReader::decimate(TimeRange range,
                                                                                       std::size_t buckets) const {
    std::vector<std::vector<MinMax>> out(impl_->tags.size());
    if (buckets == 0) return out;
    // Open ends become the file's own first and last time, so the spans stay finite.
    auto sum = summary();
    if (!sum) return std::unexpected(sum.error());
    if (!sum->first_ms) return out;
    // Clamping also narrows a range that reaches beyond the recording, so the buckets divide only
    // the part that can hold samples.
    const auto from = std::max(range.from, *sum->first_ms);
    const auto to = std::min(range.to, *sum->last_ms);
    // The range lies wholly before or after the recording.
    if (from > to) return out;
    // Integer division numbers the buckets from 0. With from 0, to 999 and 10 buckets, time 100
    // gives 100 * 10 / 1000 = 1 and time 999 gives 9. The + 1 keeps the last time out of an
    // eleventh bucket and the divisor above zero when from equals to. The typeof test drops text
    // values, which would otherwise take part in min and max.
    auto s = impl_->db.prepare(
        "SELECT tag, (t_ms - ?1) * ?3 / (?2 - ?1 + 1) AS b, min(t_ms), min(value), max(value) FROM samples"
        " WHERE t_ms BETWEEN ?1 AND ?2 AND typeof(value) IN ('integer', 'real') GROUP BY tag, b ORDER BY tag, b");
    if (!s) return std::unexpected(s.error());
    s->bind(1, from);
    s->bind(2, to);
    s->bind(3, std::int64_t(buckets));
    for (;;) {
        auto r = s->step();
        if (!r) return std::unexpected(r.error());
        if (!*r) return out;
        const auto tag = tag_index(s->integer(0));
        // The query orders by tag and then bucket, so each series is appended in time order. A
        // sample whose tag is not in the list is skipped.
        if (tag < out.size()) out[tag].push_back({s->integer(2), s->real(3), s->real(4)});
    }
}

}  // namespace ostra::record
