#pragma once
// A recording as CSV: "time" (ISO, UTC) and one column per tag, one row per poll
// time that has samples. A lost link has no rows: its gap shows as a jump in time.
#include <cstdint>
#include <expected>
#include <ostream>
#include <string>

#include "ostra/record/record_types.hpp"
#include "ostra/record/recording_reader.hpp"

namespace ostra::record {

// "2026-12-15T02:50:01.123Z"
std::string iso_utc(std::int64_t t_ms);
// A cell: numbers in their shortest exact form, text quoted where CSV needs it.
std::string csv_cell(const SampleValue& v);

// Returns the number of rows written (the header not counted).
std::expected<std::uint64_t, RecordError> write_csv(const RecordingReader& reader, TimeRange range, std::ostream& out);

}  // namespace ostra::record
