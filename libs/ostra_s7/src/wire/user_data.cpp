/*
 * Builds and takes apart user-data PDUs, each a 10-byte header, a parameter and a data section.
 * The ud_ functions prepare a UdParam, build_user_data writes it with its data, and the two parse
 * functions share read_ud_param and read_ud_data for the way back. The method field decides
 * between the 4-byte and 8-byte parameter body for both writing and reading. Parsed payloads are
 * views into the PDU, so its buffer must outlive them.
 */
#include "wire/user_data.hpp"

#include "ostra/s7/types.hpp"
#include "wire/var_items.hpp"

namespace ostra::s7::wire {

namespace {
constexpr std::uint8_t kParamHead[] = {0x00, 0x01, 0x12};
constexpr std::size_t kShortBody = 4, kLongBody = 8;
}  // namespace

UdParam ud_request(UdGroup group, std::uint8_t subfunction, std::uint8_t sequence) {
    UdParam p;
    p.method = UdMethod::Request;
    p.type = UdType::Request;
    p.group = group;
    p.subfunction = subfunction;
    p.sequence = sequence;
    return p;
}

// Copies the answer to keep its group, sub-function, sequence number and data-unit reference.
// Method Response selects the 8-byte body, the one with room for that reference, while the type
// turns back to Request.
UdParam ud_follow_up(const UdParam& answer) {
    UdParam p = answer;
    p.method = UdMethod::Response;
    p.type = UdType::Request;
    // These two describe the answer, not the new request.
    p.more_follows = false;
    p.error = 0;
    return p;
}

UdParam ud_response(const UdParam& request, std::uint8_t sequence, bool more_follows, std::uint16_t error) {
    UdParam p;
    p.method = UdMethod::Response;
    p.type = UdType::Response;
    p.group = request.group;
    p.subfunction = request.subfunction;
    p.sequence = sequence;
    p.data_unit_ref = 0;
    p.more_follows = more_follows;
    p.error = error;
    return p;
}

void put_ud_param(ByteWriter& w, const UdParam& p) {
    w.bytes(kParamHead);
    w.u8(std::uint8_t(p.long_form() ? kLongBody : kShortBody));
    w.u8(std::uint8_t(p.method));
    // Type and group share one byte: a status-list request is 0x44 and its answer 0x84.
    w.u8(std::uint8_t((std::uint8_t(p.type) << 4) | (std::uint8_t(p.group) & 0x0F)));
    w.u8(p.subfunction).u8(p.sequence);
    if (p.long_form()) w.u8(p.data_unit_ref).u8(p.more_follows ? kUdMoreFollows : kUdLastUnit).u16(p.error);
}

// Accepts only the fixed head, one of the two body lengths and a known method. Type and group are
// taken as they come, so callers must expect values outside the enums.
std::optional<UdParam> read_ud_param(ByteSpan params) {
    ByteReader r(params);
    auto head = r.take(3);
    auto len = r.u8();
    if (!head || !len || !std::equal(head->begin(), head->end(), std::begin(kParamHead))) return std::nullopt;
    if (*len != kShortBody && *len != kLongBody) return std::nullopt;
    auto body = r.take(*len);
    if (!body) return std::nullopt;
    const auto& b = *body;
    UdParam p;
    if (b[0] != std::uint8_t(UdMethod::Request) && b[0] != std::uint8_t(UdMethod::Response)) return std::nullopt;
    p.method = UdMethod(b[0]);
    p.type = UdType(b[1] >> 4);
    p.group = UdGroup(b[1] & 0x0F);
    p.subfunction = b[2];
    p.sequence = b[3];
    // A body length that contradicts the method is refused; otherwise the longer form's fields
    // would be missed or left at defaults.
    if ((*len == kLongBody) != p.long_form()) return std::nullopt;
    if (*len == kLongBody) {
        p.data_unit_ref = b[4];
        // Any value other than zero counts as more to come.
        p.more_follows = b[5] != kUdLastUnit;
        p.error = be16(b, 6);
    }
    return p;
}

std::optional<UdData> read_ud_data(ByteSpan data) {
    // A missing section is not malformed; it reads as "no data".
    if (data.empty()) return UdData{kUdRcNoData, 0x00, {}};
    ByteReader r(data);
    auto rc = r.u8(), ts = r.u8();
    auto len = r.u16();
    if (!len) {
        // A bare return code (a refusal sometimes comes as one byte).
        if (rc && !ts) return UdData{*rc, 0x00, {}};
        return std::nullopt;
    }
    // A length counted in bits is rounded up to bytes.
    const std::size_t n = length_in_bits(*ts) ? (std::size_t(*len) + 7) / 8 : *len;
    auto payload = r.take(n);
    if (!payload) return std::nullopt;
    return UdData{*rc, *ts, *payload};
}

Bytes build_user_data(std::uint16_t pdu_ref, const UdParam& param, const UdData& data) {
    ByteWriter w;
    // Both lengths include a 4-byte head, so the parameter is 8 or 12 bytes. A first request with
    // an 8-byte payload is 10 + 8 + 12 = 30 bytes long.
    const std::uint16_t plen = std::uint16_t(4 + (param.long_form() ? kLongBody : kShortBody));
    const std::uint16_t dlen = std::uint16_t(4 + data.payload.size());
    w.u8(kS7ProtocolId).u8(kS7UserData).u16(0).u16(pdu_ref).u16(plen).u16(dlen);
    put_ud_param(w, param);
    // The length is written in bytes, which read_ud_data reads back unchanged only for transport
    // codes not counted in bits.
    w.u8(data.return_code).u8(data.transport).u16(std::uint16_t(data.payload.size())).bytes(data.payload);
    return w.take();
}

std::optional<UserData> parse_user_data_request(ByteSpan pdu) {
    if (pdu.size() < kJobHeaderSize || pdu[0] != kS7ProtocolId || pdu[1] != kS7UserData) return std::nullopt;
    const std::size_t p = be16(pdu, 6), d = be16(pdu, 8);
    // The announced lengths are checked before the subspans below, which must not reach past the
    // PDU; extra bytes at the end are tolerated.
    if (pdu.size() < kJobHeaderSize + p + d) return std::nullopt;
    auto param = read_ud_param(pdu.subspan(kJobHeaderSize, p));
    if (!param) return std::nullopt;
    auto data = read_ud_data(pdu.subspan(kJobHeaderSize + p, d));
    if (!data) return std::nullopt;
    return UserData{be16(pdu, 4), *param, *data};
}

Result<UserData> parse_user_data_answer(ByteSpan pdu) {
    auto a = parse_answer(pdu);
    if (!a) return protocol::fail(a.error());
    auto failed = [](std::string t) { return protocol::fail(ProtocolError::protocol(std::move(t))); };
    if (a->message_type != kS7UserData)
        return failed("the answer is not user data (message type " + hex2(a->message_type) + ")");
    auto param = read_ud_param(a->params);
    if (!param) return failed("the answer has a malformed parameter");
    auto data = read_ud_data(a->data);
    if (!data) return failed("answer data too short");
    return UserData{a->pdu_ref, *param, *data};
}

bool user_data_refused(const UserData& a) { return a.param.error != 0 || a.data.return_code != kUdRcOk; }

// Meant for answers where user_data_refused is true. The parameter error goes first, so the return
// code is used only when that error is zero.
ProtocolError user_data_refusal(const UserData& a) {
    if (a.param.error != 0) return plc_refusal(a.param.error);
    return item_refusal(a.data.return_code);
}

}  // namespace ostra::s7::wire
