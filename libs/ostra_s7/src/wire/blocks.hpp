#pragma once
// Function codes of the older block services (list, upload, delete as job
// messages), which the simulator still answers for clients that use them.
#include <cstdint>

namespace ostra::s7::wire {

enum : std::uint8_t {
    kFnBlockList = 0x1A,    // list the blocks held in the CPU
    kFnUpload = 0x1C,       // return one block's bytes
    kFnDeleteBlock = 0x1E,  // remove one block
};

}  // namespace ostra::s7::wire
