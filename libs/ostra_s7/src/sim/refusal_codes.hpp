#pragma once
// The class and code the simulated CPU answers a refused request with, in one
// place so that every service refuses the way a CPU does.
#include <cstdint>

namespace ostra::s7::sim {

enum : std::uint16_t {
    kErrUnsupported = 0x8100,     // error class: the service is unknown here
    kErrNoPutGet = 0x8104,        // reads and writes refused: PUT/GET access is off
    kErrNoSuchService = 0x8104,   // user data: the function group or sub-function is not offered
    kErrNoUpload = 0x8104,        // job: no upload open under this ID
    kErrPduSize = 0x8500,         // the request is larger than the PDU size granted at setup
    kErrBadName = 0xD201,         // user data: syntax error in the block name
    kErrBlockMissing = 0xD209,    // job: the block does not exist
    kErrNoObject = 0xD20E,        // user data: object does not exist
    kErrProtection = 0xD241,      // function not allowed in the current protection level
    kErrNoSuchList = 0xD401,      // the status list ID is not offered
    kErrNoSuchIndex = 0xD402,     // the index is not offered for this ID
    kErrNothingPending = 0xD406,  // a follow-up with no answer waiting
    kErrWrongPassword = 0xD602,   // the password given is not the CPU's
    kErrBadTime = 0xDC01,         // user data: the date or time is invalid
};

}  // namespace ostra::s7::sim
