#include "ostra/platform/memory.hpp"

#include <malloc.h>

namespace ostra::platform {

// The C runtime's heap releases unused regions on request.
void return_free_memory() { ::_heapmin(); }

}  // namespace ostra::platform
