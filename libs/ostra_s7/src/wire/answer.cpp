#include "wire/answer.hpp"

#include "ostra/s7/types.hpp"

namespace ostra::s7::wire {

namespace {
bool has_error_word(std::uint8_t type) { return type == kS7Ack || type == kS7AckData; }
}  // namespace

Result<Answer> parse_answer(ByteSpan pdu, const AnswerContext& c) {
    auto failed = [&](std::string text) { return protocol::fail(c.make(std::move(text))); };
    const std::string name(c.name);
    if (pdu.size() >= kAckHeaderSize && pdu[0] == kS7ProtocolId && has_error_word(pdu[1]) && be16(pdu, 10) != 0)
        return failed(name + " error: " + error_code_text(be16(pdu, 10)));
    if (pdu.size() < c.min_size || pdu.size() < kJobHeaderSize) return failed(name + " response too short");
    if (pdu[0] != kS7ProtocolId) return failed("Invalid S7 protocol ID: " + hex2(pdu[0]));
    Answer a;
    a.message_type = pdu[1];
    a.pdu_ref = be16(pdu, 4);
    const std::size_t head = has_error_word(a.message_type) ? kAckHeaderSize : kJobHeaderSize;
    if (pdu.size() < head) return failed(name + " response too short");
    if (head == kAckHeaderSize) a.error = be16(pdu, 10);
    const std::size_t p = be16(pdu, 6), d = be16(pdu, 8);
    if (pdu.size() < head + p + d) return failed(name + " response data area too short");
    a.params = pdu.subspan(head, p);
    a.data = pdu.subspan(head + p, d);
    return a;
}

void begin_frame(ByteWriter& w) { w.u8(kTpktVersion).u8(0).u16(0).u8(0x02).u8(kCotpData).u8(0x80); }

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

std::string_view error_code_meaning(std::uint16_t code) {
    switch (code) {
        // Error classes with code 0 and the codes seen in ack headers.
        case 0x8100: return "the CPU does not know this service";
        case 0x8104: return "the CPU does not support this service, or the request was malformed";
        case 0x8204: return "the object's type is inconsistent";
        case 0x8301: return "not enough memory on the CPU";
        case 0x8302: return "the CPU has no resources free for this request; try again later";
        case 0x8304: return "the CPU cannot run another upload at the same time";
        case 0x8305: return "function not available";
        case 0x8404: return "the CPU cannot carry out this function";
        case 0x8405: return "the block is disabled";
        case 0x8500: return "the request does not fit the negotiated PDU size";
        case 0x8503: return "the CPU cancelled the service";
        case 0x8701: return "the object could not be addressed";
        case 0x8702: return "the module does not support this service";
        case 0x8703: return "access to the object refused";
        case 0x8704: return "the object is damaged";
        // Codes of the block, status-list and control services.
        case 0x0110: case 0x0118: case 0xD210: return "invalid block number";
        case 0x0111: return "invalid request length";
        case 0x0112: return "invalid parameter";
        case 0x0113: case 0xD203: return "invalid block type";
        case 0x0114: case 0xD209: return "object does not exist";
        case 0x0115: case 0xD205: case 0xD206: return "the object already exists";
        case 0x0116: return "the block is write-protected";
        case 0x0119: return "wrong password";
        case 0x0140: return "not enough memory on the CPU";
        case 0xD201: return "syntax error in the block name";
        case 0xD202: return "syntax error in a function parameter";
        case 0xD20E: return "object does not exist";
        case 0xD240: return "a block transfer is still in progress";
        case 0xD241: return "function not allowed in the current protection level";
        case 0xD401: return "the CPU does not offer this information";
        case 0xD402: return "the CPU does not know this system status list";
        case 0xD404: return "the CPU does not know this status-list index";
        case 0xD406: return "the information is not available now";
        case 0xD602: return "the CPU does not offer this function";
        case 0xDC01: return "the date or time is invalid";
        default: return {};
    }
}

std::string error_code_text(std::uint16_t code) {
    const auto meaning = error_code_meaning(code);
    if (meaning.empty()) return hex4(code);
    return hex4(code) + " (" + std::string(meaning) + ")";
}

}  // namespace ostra::s7::wire
