#pragma once
// TCP keep-alive timing of one socket, which each system sets its own way.
#include <chrono>
#include <cstdint>

namespace ostra::platform {

// First probe after idle, then one every interval, given up after count unanswered
// ones (Windows fixes the count itself). Best effort: the link works without it.
void tune_keep_alive(std::uintptr_t native_socket, std::chrono::seconds idle, std::chrono::seconds interval,
                     int count);

}  // namespace ostra::platform
