#pragma once
// Readable texts for diagnostic-buffer event IDs, in our own words.
#include <cstdint>
#include <string>

namespace ostra::s7::wire {

// The text of a known event, else "Event 0xNNNN".
std::string diag_event_text(std::uint16_t event_id);

}  // namespace ostra::s7::wire
