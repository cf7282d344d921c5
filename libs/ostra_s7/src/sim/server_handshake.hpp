#pragma once
// What the simulator accepts as the first two frames of a connection, checked
// as a PLC checks them: a class-0 COTP connection request with its TSAPs, then
// an S7 setup-communication job. Anything else is closed without an answer, so
// a stray peer never gets bytes echoed back.
#include <optional>
#include <string>

#include "wire/bytes.hpp"
#include "wire/init_ssl.hpp"

namespace ostra::s7::sim {

using wire::ByteSpan;

using wire::kHmiTsapName;
using wire::kEngineeringTsapName;

// The TSAPs of a connection request: the client's own (local) and the one it calls (remote).
struct ConnectionRequest {
    std::uint16_t local = 0;
    std::uint16_t remote = 0;
    // A remote TSAP given by name (the secured connection's); remote is then 0.
    std::string remote_name;
};

// payload: the bytes after the TPKT header.
std::optional<ConnectionRequest> parse_connection_request(ByteSpan payload);
bool is_connection_request(ByteSpan payload);
bool is_setup_request(ByteSpan payload);

}  // namespace ostra::s7::sim
