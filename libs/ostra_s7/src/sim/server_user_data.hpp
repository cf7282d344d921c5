#pragma once
// The simulator's user-data services in the standard form: the dispatch by
// function group, and long answers sent in parts that fit the PDU.
#include "sim/server_handler.hpp"
#include "wire/user_data.hpp"

namespace ostra::s7::sim {

// Answers one well-formed user-data request; out receives one whole frame.
void answer_user_data(Session& session, const wire::UserData& request, Plc& plc, Bytes& out);

// Sends payload in as many parts as the session's PDU needs: the first part
// holds the head bytes and whole units, later parts whole units. What does not
// fit waits in the session until the client asks for the next part.
void send_in_parts(Session& session, const wire::UserData& request, Bytes payload, std::size_t head,
                   std::size_t unit, Bytes& out);
// An answer carrying only a refusal: the parameter's error code and return code 0x0A.
void send_refusal(const wire::UserData& request, std::uint16_t error, Bytes& out);

// The payload of one status list (head and records), or the error code of a refusal.
std::expected<Bytes, std::uint16_t> szl_payload(std::uint16_t id, std::uint16_t index, const Plc& plc,
                                                std::size_t& record_length);

}  // namespace ostra::s7::sim
