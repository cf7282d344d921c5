#include "wire/frames.hpp"

#include "ostra/s7/types.hpp"

namespace ostra::s7::wire {

Bytes build_cotp_cr(const Tsap& local, const Tsap& remote) {
    // Length indicator: the fixed part (6) and the three parameters, each with code and length.
    const auto li = static_cast<std::uint8_t>(6 + 2 + local.size() + 2 + remote.size() + 3);
    ByteWriter w;
    // The added 1 is the length indicator byte, which does not count itself. With two-byte TSAPs
    // li is 17 and the frame is 22 bytes long.
    w.u8(kTpktVersion).u8(0).u16(static_cast<std::uint16_t>(kTpktHeaderSize + 1 + li));
    w.u8(li).u8(kCotpConnectRequest).u16(0x0001).u16(0x0001).u8(0x00);
    w.u8(0xC1).u8(static_cast<std::uint8_t>(local.size())).bytes(local);
    w.u8(0xC2).u8(static_cast<std::uint8_t>(remote.size())).bytes(remote);
    w.u8(0xC0).u8(1).u8(0x0A);
    return w.take();
}

Bytes build_cotp_cr(std::uint8_t rack, std::uint8_t slot) {
    return build_cotp_cr(Tsap{0x01, 0x00}, rack_slot_tsap(ConnectionType::PG, rack, slot));
}

bool is_cotp_disconnect(ByteSpan payload) { return payload.size() >= 2 && payload[1] == kCotpDisconnectRequest; }

std::optional<std::uint8_t> cotp_disconnect_reason(ByteSpan payload) {
    if (!is_cotp_disconnect(payload) || payload.size() < 7) return std::nullopt;
    return payload[6];
}

Bytes wrap_s7(ByteSpan pdu) {
    ByteWriter w;
    // 7 is the four-byte TPKT header plus the three COTP bytes below, so a PDU of 25 bytes is
    // announced as 32.
    w.u8(kTpktVersion).u8(0).u16(static_cast<std::uint16_t>(pdu.size() + 7));
    w.u8(0x02).u8(kCotpData).u8(0x80);
    w.bytes(pdu);
    return w.take();
}

std::expected<std::size_t, TpktError> tpkt_length(ByteSpan h) {
    // The caller must pass at least the four header bytes, as nothing here checks the span's size.
    if (h[0] != kTpktVersion) return std::unexpected(TpktError{TpktError::Version, h[0]});
    const auto len = be16(h, 2);
    // The length includes the header itself. Refusing smaller values lets the caller subtract the
    // header size without wrapping around.
    if (len < kTpktHeaderSize) return std::unexpected(TpktError{TpktError::Length, len});
    return len;
}

std::expected<void, std::string> check_cotp_cc(ByteSpan payload) {
    if (payload.size() >= 6 && payload[1] == kCotpConnectConfirm) return {};
    if (payload.size() < 2)
        return std::unexpected("the answer to the connection request holds no COTP frame (" + std::to_string(payload.size()) +
                               (payload.size() == 1 ? " byte)" : " bytes)"));
    const std::string head = "the peer answered the connection request with ";
    switch (payload[1]) {
        case kCotpConnectConfirm:
            return std::unexpected("the connection confirm is cut short (" + std::to_string(payload.size()) + " of 6 bytes)");
        case kCotpData: return std::unexpected(head + "a data frame, not a connection confirm: it does not speak COTP as a PLC does");
        case kCotpConnectRequest: return std::unexpected(head + "a connection request of its own, not a connection confirm");
        case kCotpError: return std::unexpected(head + "a COTP error frame: it rejected the request as malformed");
        default: return std::unexpected(head + "a COTP frame of type " + hex2(payload[1]) + ", not a connection confirm");
    }
}

Bytes build_s7_setup_comm(std::uint16_t pdu_ref, std::uint16_t pdu_size) {
    ByteWriter w;
    put_job_header(w, pdu_ref, 8, 0);
    w.u8(kFnSetupComm).u8(0).u16(0x03C0).u16(0x03C0).u16(pdu_size);
    return w.take();
}

Result<std::uint16_t> parse_setup_comm_response(ByteSpan pdu) {
    // This has to come before the length check, or a refusal of 12 bytes would be reported as too
    // short and its reason lost.
    if (pdu.size() >= 12 && pdu[0] == kS7ProtocolId && be16(pdu, 10) != 0) {
        // A refusal carries only the header: its error class and code say why.
        // Exhausted resources are the PLC's state, not a wrong rack or slot.
        const auto code = be16(pdu, 10);
        const auto cause = (code >> 8) == 0x83 ? Cause::PlcRefused : Cause::SetupRefused;
        return protocol::fail(ProtocolError(cause, "the PLC refused the S7 set-up: " + error_code_text(code), code));
    }
    if (pdu.size() <= 16)
        return protocol::fail(ProtocolError::protocol("set-up answer too short: " + std::to_string(pdu.size()) + " bytes"));
    if (pdu[0] != kS7ProtocolId) return protocol::fail(ProtocolError::protocol("invalid S7 protocol ID: " + hex2(pdu[0])));
    // Real PLCs put the granted PDU length at bytes 18-19 of the response.
    if (pdu.size() < 20) return kDefaultPduSize;
    const auto granted = be16(pdu, 18);
    if (granted == 0) return kDefaultPduSize;
    return std::min<std::uint16_t>(granted, kMaxPduSize);
}

void put_job_header(ByteWriter& w, std::uint16_t pdu_ref, std::uint16_t param_len, std::uint16_t data_len) {
    // These are ten bytes; answers add a two-byte error word, which is why the parsers count 12.
    // The caller must then append exactly param_len and data_len bytes.
    w.u8(kS7ProtocolId).u8(kS7Job).u16(0).u16(pdu_ref).u16(param_len).u16(data_len);
}

}  // namespace ostra::s7::wire
