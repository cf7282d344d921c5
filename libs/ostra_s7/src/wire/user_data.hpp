#pragma once
// User-data messages (message type 0x07): the parameter head that names the
// function group and sub-function, and the data section around the payload.
// The same layout serves requests and answers, client and simulator.
#include <cstdint>
#include <optional>

#include "wire/answer.hpp"
#include "wire/bytes.hpp"
#include "wire/frames.hpp"

namespace ostra::s7::wire {

enum class UdMethod : std::uint8_t {
    Request = 0x11,   // a request, 4-byte parameter body
    Response = 0x12,  // an answer or a follow-up request, 8-byte parameter body
};

enum class UdType : std::uint8_t {
    Push = 0x0,      // sent unasked by the CPU
    Request = 0x4,   // asked by the client
    Response = 0x8,  // the CPU's answer
};

enum class UdGroup : std::uint8_t {
    Blocks = 0x3,  // block counts, lists and information
    Szl = 0x4,     // system status lists
    Security = 0x5,  // the session password
    Clock = 0x7,   // the CPU's clock
};

enum : std::uint8_t {
    kSubSzlRead = 0x01,     // group 4: read one system status list
    kSubBlockCount = 0x01,  // group 3: number of blocks per type
    kSubBlockList = 0x02,   // group 3: blocks of one type
    kSubBlockInfo = 0x03,   // group 3: information about one block
    kSubClockRead = 0x01,   // group 7: read the clock
    kSubClockSet = 0x02,    // group 7: set the clock
    kSubSetPassword = 0x01,    // group 5: give the session password
    kSubClearPassword = 0x02,  // group 5: drop the session password
    kUdRcOk = 0xFF,         // data-section return code: success
    kUdRcNoData = 0x0A,     // data-section return code: no data / object does not exist
    kUdLastUnit = 0x00,     // last-data-unit byte: this is the last part
    kUdMoreFollows = 0x01,  // last-data-unit byte: more parts follow
};

// The parameter after the fixed 00 01 12 head. A 4-byte body (method 0x11)
// stops after the sequence number; the 8-byte body adds the rest.
struct UdParam {
    UdMethod method = UdMethod::Request;
    UdType type = UdType::Request;
    UdGroup group = UdGroup::Szl;
    std::uint8_t subfunction = 0;
    std::uint8_t sequence = 0;
    // Only in the 8-byte form:
    std::uint8_t data_unit_ref = 0;
    bool more_follows = false;
    std::uint16_t error = 0;

    bool long_form() const { return method == UdMethod::Response; }
    bool operator==(const UdParam&) const = default;
};

// The data section: return code, transport size, length, payload. An empty
// request carries 0a 00 00 00.
struct UdData {
    std::uint8_t return_code = kUdRcOk;
    std::uint8_t transport = 0x09;  // octet string
    ByteSpan payload;
};

// A first request: method 0x11, type request.
UdParam ud_request(UdGroup group, std::uint8_t subfunction, std::uint8_t sequence = 0);
// The request for the next part of a long answer: the 8-byte form quoting the
// answer's sequence number and data-unit reference (a CPU numbers its parts
// in one of the two; quoting both satisfies either).
UdParam ud_follow_up(const UdParam& answer);
// The answer to a request, with its group and sub-function; the data-unit
// reference is the caller's to set when the answer comes in parts.
UdParam ud_response(const UdParam& request, std::uint8_t sequence, bool more_follows = false, std::uint16_t error = 0);

// A whole user-data PDU (10-byte header, parameter, data section). An empty
// payload with return code 0x0A is written as 0a 00 00 00.
Bytes build_user_data(std::uint16_t pdu_ref, const UdParam& param, const UdData& data);
// Empty request data (0a 00 00 00).
inline UdData ud_no_data() { return UdData{kUdRcNoData, 0x00, {}}; }

void put_ud_param(ByteWriter& w, const UdParam& param);
std::optional<UdParam> read_ud_param(ByteSpan params);
// A data section; nothing when it is shorter than its own length field says.
std::optional<UdData> read_ud_data(ByteSpan data);

// A user-data PDU taken apart: the request a server reads or the answer a client reads.
struct UserData {
    std::uint16_t pdu_ref = 0;
    UdParam param;
    UdData data;  // return code 0x0A and no payload when the section is missing
};

// For a server: nothing when the PDU is not a well-formed user-data message.
std::optional<UserData> parse_user_data_request(ByteSpan pdu);
// For a client: the answer header through parse_answer, then the user-data
// parameter. A parameter error code or a failing return code is not an error
// here: callers decide (an empty block type answers "object does not exist").
Result<UserData> parse_user_data_answer(ByteSpan pdu);
// A refused user-data answer: the parameter's error code (as plc_refusal), else
// the data section's return code (as item_refusal).
ProtocolError user_data_refusal(const UserData& answer);
// True when the answer carries a refusal (parameter error or a return code other than 0xFF).
bool user_data_refused(const UserData& answer);

}  // namespace ostra::s7::wire
