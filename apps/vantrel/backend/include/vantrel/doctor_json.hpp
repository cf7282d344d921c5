#pragma once
// The connection check's report as JSON, the one form the CLI and the page read.
#include "ostra/s7/doctor.hpp"
#include "vantrel/json_text.hpp"

namespace vantrel {

// {"steps": [{"step", "ok", "detail", "ms"}], "connect_with": {...} or null, "verdict", "fix"}
Json doctor_json(const ostra::s7::DoctorReport& report);

}  // namespace vantrel
