#pragma once
// The running program itself: where it lies, and the signals it must not die of.
#include <filesystem>

namespace ostra::platform {

// This executable's path; empty when the system does not tell.
std::filesystem::path executable_path();

// A peer that closes its socket must end one write with an error, not the process.
void ignore_broken_pipes();

// Standard output and error carry UTF-8 with plain \n line ends on every system,
// so scripts read the same bytes everywhere and the terminal shows them right.
void set_up_standard_streams();

}  // namespace ostra::platform
