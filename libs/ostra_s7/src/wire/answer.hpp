#pragma once
// The header every S7 answer starts with, read once for all answer parsers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "wire/bytes.hpp"
#include "wire/error_codes.hpp"
#include "wire/frames.hpp"

namespace ostra::s7::wire {

enum : std::uint8_t {
    kS7Ack = 0x02,  // message type of an answer without data
};

// Header length by message type: acks carry an error word, jobs and user data do not.
inline constexpr std::size_t kJobHeaderSize = 10;
inline constexpr std::size_t kAckHeaderSize = 12;

// One answer split into its parts; the spans point into the answer.
struct Answer {
    std::uint8_t message_type = 0;
    std::uint16_t pdu_ref = 0;
    std::uint16_t error = 0;  // error class (high byte) and code; user data keeps its own in the parameter
    ByteSpan params;
    ByteSpan data;
};

// Checks, in this order: an ack's error word (so a short refusal keeps its code,
// as plc_refusal), the length (at least min_size), the protocol id, and that both
// sections lie inside the answer (Protocol errors).
Result<Answer> parse_answer(ByteSpan pdu, std::size_t min_size = kJobHeaderSize);

// What is wrong with an answer's S7 header (the protocol ID, the message type, the section
// lengths), or nullopt when it is sound. A fault means the stream is out of step.
std::optional<std::string> s7_header_fault(ByteSpan pdu);

// TPKT and COTP data heads of a frame whose length end_frame fills in.
void begin_frame(ByteWriter& w);
void end_frame(ByteWriter& w);
// An answer's header with zero section lengths: the error word only for acks
// (message types 2 and 3). Returns where it starts, for patch_sections.
std::size_t put_answer_header(ByteWriter& w, std::uint8_t message_type, std::uint16_t pdu_ref, std::uint16_t error = 0);
void patch_sections(ByteWriter& w, std::size_t header_at, std::size_t param_len, std::size_t data_len);

}  // namespace ostra::s7::wire
