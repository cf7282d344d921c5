#pragma once
// The requests and replies of the TLS route, each as a pure builder and parser
// over a PDU's data (the bytes inside the frames: header, body, tail).
#include <cstdint>
#include <optional>
#include <vector>

#include "ostra/s7/plus/codec.hpp"
#include "ostra/s7/plus/header.hpp"
#include "ostra/s7/plus/object.hpp"
#include "ostra/s7/plus/pvalue.hpp"
#include "ostra/s7/plus/return_value.hpp"

namespace ostra::s7::plus {

template <class Body, class Header>
struct Parsed {
    Header header;
    Body body;
    Tail tail;
};
template <class Body>
using ParsedRequest = Parsed<Body, RequestHeader>;
template <class Body>
using ParsedResponse = Parsed<Body, ResponseHeader>;

// The first bytes of the data: which function a PDU carries, and whether it asks or answers.
struct Peek {
    Opcode opcode = Opcode::Request;
    std::uint16_t function = 0;
    std::uint16_t seq = 0;
};
Result<Peek> peek_pdu(ByteSpan data);

// InitSSL: no body. A CPU that knows it answers with ReturnValue 0; an older one
// answers function 0x05A9 with ServiceUnknownRequest.
Bytes build_init_ssl_request(std::uint16_t seq = 0);
struct InitSslReply {
    ReturnValue result;
    bool unknown_function = false;  // the answer came as function 0x05A9
};
Result<ParsedResponse<InitSslReply>> parse_init_ssl_reply(ByteSpan data);
Bytes build_init_ssl_reply(std::uint16_t seq, const InitSslReply& reply);

// CreateObject: the session is an object the client creates in the server session container.
struct CreateObjectRequest {
    std::uint32_t container = 285;  // fixed 4 bytes
    PValue value = PValue::scalar(PType::UDInt, std::uint64_t(0));
    Object object;
};
Result<Bytes> build_create_object_request(const RequestHeader& h, const CreateObjectRequest& req, const Tail& tail = {});
Result<ParsedRequest<CreateObjectRequest>> parse_create_object_request(ByteSpan data);

struct CreateObjectReply {
    ReturnValue result;
    std::vector<std::uint32_t> object_ids;  // the first is the session id from now on
    std::optional<Object> object;           // absent when the CPU refused
};
Result<Bytes> build_create_object_reply(const ResponseHeader& h, const CreateObjectReply& reply, const Tail& tail = {});
Result<ParsedResponse<CreateObjectReply>> parse_create_object_reply(ByteSpan data);

// An item's address in a read or write: the symbol's CRC, the access area (a
// DB's object id, or an I/Q/M area), the sub-area and the LIDs below it.
struct ItemAddress {
    std::uint32_t crc = 0;
    std::uint32_t area = 0;
    std::uint32_t sub_area = 0;
    std::vector<std::uint32_t> lids;
    bool operator==(const ItemAddress&) const = default;
};

// Every read and write ends with the same qualifier: parent RID, composition AID and key, all 0.
struct ObjectQualifier {
    std::uint32_t parent_rid = 0;
    std::uint32_t composition_aid = 0;
    std::uint32_t key = 0;
    bool operator==(const ObjectQualifier&) const = default;
};

struct ItemValue {
    std::uint32_t item = 0;  // 1-based, in the request's order
    PValue value;
    bool operator==(const ItemValue&) const = default;
};
struct ItemError {
    std::uint32_t item = 0;
    ReturnValue error;
    bool operator==(const ItemError&) const = default;
};

struct GetMultiVariablesRequest {
    std::uint32_t link_id = 0;  // 0: read by address
    std::vector<ItemAddress> items;
    ObjectQualifier qualifier;
};
Result<Bytes> build_get_multi_variables(const RequestHeader& h, const GetMultiVariablesRequest& req, const Tail& tail);
Result<ParsedRequest<GetMultiVariablesRequest>> parse_get_multi_variables(ByteSpan data);

struct GetMultiVariablesReply {
    ReturnValue result;
    std::vector<ItemValue> values;
    std::vector<ItemError> errors;
};
Result<Bytes> build_get_multi_variables_reply(const ResponseHeader& h, const GetMultiVariablesReply& reply, const Tail& tail);
Result<ParsedResponse<GetMultiVariablesReply>> parse_get_multi_variables_reply(ByteSpan data);

// Writes by address (in_object 0), or attributes of one object (the session's version echo).
struct SetMultiVariablesRequest {
    std::uint32_t in_object = 0;
    std::vector<ItemAddress> items;            // in_object 0
    std::vector<std::uint32_t> attributes;     // in_object not 0
    std::vector<ItemValue> values;
    ObjectQualifier qualifier;
};
Result<Bytes> build_set_multi_variables(const RequestHeader& h, const SetMultiVariablesRequest& req, const Tail& tail);
Result<ParsedRequest<SetMultiVariablesRequest>> parse_set_multi_variables(ByteSpan data);

struct SetMultiVariablesReply {
    ReturnValue result;
    std::vector<ItemError> errors;
};
Result<Bytes> build_set_multi_variables_reply(const ResponseHeader& h, const SetMultiVariablesReply& reply, const Tail& tail);
Result<ParsedResponse<SetMultiVariablesReply>> parse_set_multi_variables_reply(ByteSpan data);

// Explore: the object with explore_id, its children when asked, with the attributes named.
struct ExploreRequest {
    std::uint32_t explore_id = 0;
    std::uint32_t request_id = 0;
    std::uint8_t children = 1;
    std::uint8_t unknown = 0;
    std::uint8_t parents = 0;
    std::vector<std::uint32_t> attributes;
    bool operator==(const ExploreRequest&) const = default;
};
Result<Bytes> build_explore(const RequestHeader& h, const ExploreRequest& req, const Tail& tail);
Result<ParsedRequest<ExploreRequest>> parse_explore(ByteSpan data);

struct ExploreReply {
    ReturnValue result;
    std::uint32_t explore_id = 0;
    std::optional<std::uint32_t> integrity;  // TLS route: in place of a tail's counter
    std::vector<Object> objects;
};
Result<Bytes> build_explore_reply(const ResponseHeader& h, const ExploreReply& reply);
Result<ParsedResponse<ExploreReply>> parse_explore_reply(ByteSpan data);

// A reply of any function that failed as a whole: the header and ReturnValue only.
Result<ParsedResponse<ReturnValue>> parse_reply_result(ByteSpan data);
Bytes build_reply_result(const ResponseHeader& h, const ReturnValue& rv, const Tail& tail);

// A subscription's values, sent unasked (opcode 0x33). Items are (ref, value), or
// (ref) alone for an item the CPU could not read.
struct NotificationItem {
    std::uint32_t ref = 0;
    std::optional<PValue> value;  // nullopt: an access error for this ref
    bool operator==(const NotificationItem&) const = default;
};
struct Notification {
    std::uint32_t subscription = 0;
    std::uint8_t credit_tick = 0;             // ids from 0x70000000 only
    std::uint32_t seq = 0;
    std::optional<std::uint64_t> timestamp;   // µs, when the CPU sends one
    std::uint8_t change_counter = 0;
    std::vector<NotificationItem> items;
};
Result<Notification> parse_notification(ByteSpan data);

// The CPU's notice before it drops the session (frame version fe): four fixed numbers,
// the second the reason; then, in longer ones, the request that caused it.
struct SystemEvent {
    std::uint32_t words[4] = {};
    Bytes rest;
};
Result<SystemEvent> parse_system_event(ByteSpan data);

}  // namespace ostra::s7::plus
