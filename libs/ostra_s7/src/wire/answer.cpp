#include "wire/answer.hpp"

#include "ostra/s7/types.hpp"

namespace ostra::s7::wire {

namespace {
bool has_error_word(std::uint8_t type) { return type == kS7Ack || type == kS7AckData; }
}  // namespace

Result<Answer> parse_answer(ByteSpan pdu, std::size_t min_size) {
    auto failed = [](std::string text) { return protocol::fail(ProtocolError::protocol(std::move(text))); };
    if (pdu.size() >= kAckHeaderSize && pdu[0] == kS7ProtocolId && has_error_word(pdu[1]) && be16(pdu, 10) != 0)
        return protocol::fail(plc_refusal(be16(pdu, 10)));
    // The fixed minimum holds even for a smaller min_size, since the fields up to offset 9 are
    // read below.
    if (pdu.size() < min_size || pdu.size() < kJobHeaderSize) return failed("answer too short");
    if (pdu[0] != kS7ProtocolId) return failed("Invalid S7 protocol ID: " + hex2(pdu[0]));
    Answer a;
    a.message_type = pdu[1];
    a.pdu_ref = be16(pdu, 4);
    const std::size_t head = has_error_word(a.message_type) ? kAckHeaderSize : kJobHeaderSize;
    if (pdu.size() < head) return failed("answer too short");
    // A nonzero error word has already returned above, so this stores 0.
    if (head == kAckHeaderSize) a.error = be16(pdu, 10);
    const std::size_t p = be16(pdu, 6), d = be16(pdu, 8);
    // An ack with 2 parameter and 6 data bytes needs 12 + 2 + 6 = 20; extra trailing bytes are
    // accepted.
    if (pdu.size() < head + p + d) return failed("answer sections run past its end");
    a.params = pdu.subspan(head, p);
    a.data = pdu.subspan(head + p, d);
    return a;
}

std::optional<std::string> s7_header_fault(ByteSpan pdu) {
    if (pdu.size() < kJobHeaderSize)
        return "malformed S7 header: " + std::to_string(pdu.size()) + " bytes, shorter than a header";
    if (pdu[0] != kS7ProtocolId) return "malformed S7 header: protocol ID " + hex2(pdu[0]) + ", not " + hex2(kS7ProtocolId);
    // An answer is an ack, an ack with data or user data; a job or anything else is no answer.
    if (pdu[1] != kS7Ack && pdu[1] != kS7AckData && pdu[1] != kS7UserData)
        return "malformed S7 header: message type " + hex2(pdu[1]) + " is no answer";
    const std::size_t head = has_error_word(pdu[1]) ? kAckHeaderSize : kJobHeaderSize;
    if (pdu.size() < head) return "malformed S7 header: " + std::to_string(pdu.size()) + " bytes, shorter than a header";
    const std::size_t sections = std::size_t(be16(pdu, 6)) + be16(pdu, 8);
    if (head + sections > pdu.size())
        return "malformed S7 header: its sections (" + std::to_string(sections) + " bytes) run past the answer's " +
               std::to_string(pdu.size() - head);
    return std::nullopt;
}

void begin_frame(ByteWriter& w) { w.u8(kTpktVersion).u8(0).u16(0).u8(0x02).u8(kCotpData).u8(0x80); }

// Offset 2 is counted from the writer's start, so the frame must be the first thing in it.
void end_frame(ByteWriter& w) { w.patch16(2, std::uint16_t(w.size())); }

std::size_t put_answer_header(ByteWriter& w, std::uint8_t type, std::uint16_t pdu_ref, std::uint16_t error) {
    const std::size_t at = w.size();
    w.u8(kS7ProtocolId).u8(type).u16(0).u16(pdu_ref).u16(0).u16(0);
    if (has_error_word(type)) w.u16(error);
    return at;
}

void patch_sections(ByteWriter& w, std::size_t at, std::size_t param_len, std::size_t data_len) {
    w.patch16(at + 6, std::uint16_t(param_len));
    w.patch16(at + 8, std::uint16_t(data_len));
}

}  // namespace ostra::s7::wire
