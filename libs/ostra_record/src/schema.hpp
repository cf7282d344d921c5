#pragma once
#include <string_view>

namespace ostra::record {

// The current layout of a recording file (meta.version).
enum : int { kSchemaVersion = 1 };

// The tables of a recording; the README shows the same.
//   meta:         one row: version, device, started (ms since the epoch, UTC)
//   tags:         id, name, address, type, unit
//   samples:      t_ms, tag (tags.id), value: INTEGER or REAL for numbers and Bools, TEXT for text
//   link_events:  t_ms, state ('lost' or 'back'), reason
//   alarm_events: t_ms, tag, kind ('high' or 'low'), state ('raised', 'cleared', 'acknowledged'),
//                 limit_value, value
// A lost link is a 'lost' row and no samples until 'back': nothing is carried forward.
extern const std::string_view kSchemaSql;

}  // namespace ostra::record
