/*
 * Writes a recording as CSV by folding the reader's stream of single samples into rows. Samples
 * that share a time fill one row of cells, and the row goes out when a later time arrives or the
 * stream ends.
 */
#include "ostra/record/export_csv.hpp"

#include <charconv>
#include <optional>
#include <vector>

#include "ostra/s7/date_time.hpp"

namespace ostra::record {

std::string iso_utc(std::int64_t t_ms) { return ostra::s7::PlcDateTime::from_epoch_ms(t_ms).iso_text() + "Z"; }

namespace {
// Quotes only when needed and doubles inner quotes: a"b becomes "a""b".
std::string quoted(const std::string& s) {
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string out = "\"";
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}
}  // namespace

std::string csv_cell(const SampleValue& v) {
    if (const auto* s = std::get_if<std::string>(&v)) return quoted(*s);
    // Room enough: the shortest form of a double takes at most 24 characters, an int64 at most 20.
    char buf[32];
    const auto r = std::holds_alternative<double>(v) ? std::to_chars(buf, buf + sizeof buf, std::get<double>(v))
                                                     : std::to_chars(buf, buf + sizeof buf, std::get<std::int64_t>(v));
    return std::string(buf, r.ptr);
}

std::expected<std::uint64_t, RecordError> write_csv(const RecordingReader& reader, TimeRange range, std::ostream& out) {
    const auto& tags = reader.tags();
    out << "time";
    for (const auto& t : tags) out << ',' << quoted(t.name);
    out << '\n';
    std::uint64_t rows = 0;
    std::optional<std::int64_t> row_time;
    std::vector<std::string> cells(tags.size());
    // Clearing each cell after writing it leaves a tag without a sample at the next time as an
    // empty cell, not a stale value.
    auto flush = [&] {
        if (!row_time) return;
        out << iso_utc(*row_time);
        for (auto& c : cells) out << ',' << c, c.clear();
        out << '\n';
        ++rows;
    };
    auto r = reader.samples(range, [&](const Sample& s) {
        // This relies on samples arriving in time order. At the first sample row_time is empty, so
        // flush writes nothing.
        if (row_time != s.t_ms) flush(), row_time = s.t_ms;
        if (s.tag < cells.size()) cells[s.tag] = csv_cell(s.value);
    });
    // Rows finished before the failure are already in out.
    if (!r) return std::unexpected(r.error());
    // No later sample comes to push out the last row.
    flush();
    return rows;
}

}  // namespace ostra::record
