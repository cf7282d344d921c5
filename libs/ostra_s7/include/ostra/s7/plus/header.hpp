#pragma once
// The headers a PDU's data starts with, and the tail that follows the body.
#include <cstdint>
#include <optional>

#include "ostra/s7/plus/codec.hpp"

namespace ostra::s7::plus {

enum class Opcode : std::uint8_t {
    Request = 0x31,
    Response = 0x32,
    Notification = 0x33,  // a subscription's values, unasked
};

enum class Function : std::uint16_t {
    Explore = 0x04BB,            // objects and their attributes, by tree
    CreateObject = 0x04CA,       // the session is made by creating its object
    DeleteObject = 0x04D4,       // the session ends by deleting it
    SetVariable = 0x04F2,
    GetVariable = 0x04FC,
    SetMultiVariables = 0x0542,  // write several values, by address or of one object
    GetMultiVariables = 0x054C,  // read several values by address
    GetVarSubStreamed = 0x0586,
    SetVarSubStreamed = 0x057C,
    Error = 0x05A9,              // the CPU's answer to a function it does not know
    InitSsl = 0x05B3,            // asks the CPU to start TLS on this connection
};

// Transport flags as senders set them; what the bits mean is not known.
enum class Flags : std::uint8_t {
    InitSsl = 0x30,       // the InitSSL request
    CreateObject = 0x36,  // the session's CreateObject (and the 2013 tool's first explores)
    Normal = 0x34,        // every other request
};

// The session number CreateObject goes to, before the CPU assigns one.
inline constexpr std::uint32_t kNullSession = 0x120;

struct RequestHeader {
    std::uint16_t function = 0;
    std::uint16_t seq = 0;
    std::uint32_t session = 0;
    std::uint8_t flags = std::uint8_t(Flags::Normal);
    bool operator==(const RequestHeader&) const = default;
};

struct ResponseHeader {
    std::uint16_t function = 0;
    std::uint16_t seq = 0;
    std::uint8_t flags = std::uint8_t(Flags::Normal);
    bool operator==(const ResponseHeader&) const = default;
};

// `31 00 00 fn 00 00 seq session flags`; the response is the same without the session.
void write_header(Writer& w, const RequestHeader& h);
void write_header(Writer& w, const ResponseHeader& h);
Result<RequestHeader> read_request_header(Reader& r);
Result<ResponseHeader> read_response_header(Reader& r);

// What follows a body: on the TLS route the integrity counter, then zeros;
// the 2013 CPUs send zeros only, the 2014 S7-1511 the counter and a 32-byte digest.
struct Tail {
    std::optional<std::uint32_t> integrity;
    bool operator==(const Tail&) const = default;
};
// Explore requests have one zero byte more than the others.
void write_tail(Writer& w, const Tail& t, bool explore_request = false);
// The rest of the reader as a tail; anything other than the known forms is malformed.
Result<Tail> read_tail(Reader& r, bool explore_request = false);

}  // namespace ostra::s7::plus
