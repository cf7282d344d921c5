#pragma once
// Giving freed heap memory back to the system.

namespace ostra::platform {

// Returns what the allocator keeps of freed memory to the system, where it can.
void return_free_memory();

}  // namespace ostra::platform
