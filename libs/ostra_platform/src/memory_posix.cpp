/*
 * Asks glibc to trim its heap, keeping no spare space on top.
 */
#include "ostra/platform/memory.hpp"

#include <malloc.h>

namespace ostra::platform {

void return_free_memory() { ::malloc_trim(0); }

}  // namespace ostra::platform
