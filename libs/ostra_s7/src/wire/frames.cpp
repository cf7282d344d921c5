#include "wire/frames.hpp"

#include "ostra/s7/types.hpp"

namespace ostra::s7::wire {

Bytes build_cotp_cr(std::uint8_t rack, std::uint8_t slot) {
    ByteWriter w;
    w.u8(kTpktVersion).u8(0).u16(22);
    w.u8(0x11).u8(kCotpConnectRequest).u16(0x0001).u16(0x0001).u8(0x00);
    w.u8(0xC1).u8(2).u16(0x0100);
    w.u8(0xC2).u8(2).u16(static_cast<std::uint16_t>(0x0100 + rack * 32 + slot));
    w.u8(0xC0).u8(1).u8(0x0A);
    return w.take();
}

Bytes wrap_s7(ByteSpan pdu) {
    ByteWriter w;
    w.u8(kTpktVersion).u8(0).u16(static_cast<std::uint16_t>(pdu.size() + 7));
    w.u8(0x02).u8(kCotpData).u8(0x80);
    w.bytes(pdu);
    return w.take();
}

std::expected<std::size_t, TpktError> tpkt_length(ByteSpan h) {
    if (h[0] != kTpktVersion) return std::unexpected(TpktError{TpktError::Version, h[0]});
    const auto len = be16(h, 2);
    if (len < kTpktHeaderSize) return std::unexpected(TpktError{TpktError::Length, len});
    return len;
}

std::expected<void, std::string> check_cotp_cc(ByteSpan payload) {
    if (payload.size() >= 6 && payload[1] == kCotpConnectConfirm) return {};
    std::string list = "[";
    for (std::size_t i = 0; i < payload.size() && i < 6; ++i) {
        if (i) list += ", ";
        list += hex2(payload[i]).substr(2);
    }
    list += "]";
    return std::unexpected("Expected COTP CC, got: " + list);
}

Bytes build_s7_setup_comm(std::uint16_t pdu_ref, std::uint16_t pdu_size) {
    ByteWriter w;
    put_job_header(w, pdu_ref, 8, 0);
    w.u8(kFnSetupComm).u8(0).u16(0x03C0).u16(0x03C0).u16(pdu_size);
    return w.take();
}

std::string header_error_text(std::uint16_t code) {
    const auto cls = std::uint8_t(code >> 8);
    const char* class_text = "unknown error class";
    switch (cls) {
        case 0x81: class_text = "application relationship"; break;
        case 0x82: class_text = "object definition"; break;
        case 0x83: class_text = "no resources available"; break;
        case 0x84: class_text = "error on service processing"; break;
        case 0x85: class_text = "error on supplies"; break;
        case 0x87: class_text = "access error"; break;
        default: break;
    }
    std::string text = "error class " + hex2(cls) + " (" + class_text + "), code " + hex2(std::uint8_t(code));
    switch (code) {
        case 0x8104: return text + ": context not supported, or the PLC refused the connection";
        case 0x8304: return text + ": no connection resources left in the PLC";
        case 0x8500: return text + ": the PDU size is not acceptable";
        case 0x8404: return text + ": fatal protocol error";
        default: return text;
    }
}

Result<std::uint16_t> parse_setup_comm_response(ByteSpan pdu) {
    if (pdu.size() >= 12 && pdu[0] == kS7ProtocolId && be16(pdu, 10) != 0)
        // A refusal carries only the header: its error class and code say why.
        return protocol::fail(ProtocolError::connection_failed("S7 Setup Comm refused: " + header_error_text(be16(pdu, 10))));
    if (pdu.size() <= 16)
        return protocol::fail(ProtocolError::connection_failed(
            "Setup Comm response too short: " + std::to_string(pdu.size()) + " bytes"));
    if (pdu[0] != kS7ProtocolId)
        return protocol::fail(ProtocolError::connection_failed("Invalid S7 protocol ID: " + hex2(pdu[0])));
    // Real PLCs put the granted PDU length at bytes 18-19 of the response.
    if (pdu.size() < 20) return kDefaultPduSize;
    const auto granted = be16(pdu, 18);
    if (granted == 0) return kDefaultPduSize;
    return std::min<std::uint16_t>(granted, kMaxPduSize);
}


void put_job_header(ByteWriter& w, std::uint16_t pdu_ref, std::uint16_t param_len, std::uint16_t data_len) {
    w.u8(kS7ProtocolId).u8(kS7Job).u16(0).u16(pdu_ref).u16(param_len).u16(data_len);
}

}  // namespace ostra::s7::wire
