#include "sim/server_user_data.hpp"

#include <algorithm>

#include "wire/answer.hpp"
#include "wire/password.hpp"
#include "wire/szl.hpp"
#include "sim/refusal_codes.hpp"

namespace ostra::s7::sim {

using wire::ByteWriter;
using wire::UdGroup;
using wire::UdParam;

namespace {
// Header 10, parameter 12, data-section head 4.
constexpr std::size_t kUserDataOverhead = wire::kJobHeaderSize + 12 + 4;

void write_answer(const UdParam& param, std::uint16_t ref, const wire::UdData& data, Bytes& out) {
    ByteWriter w(std::move(out));
    wire::begin_frame(w);
    const auto pdu = wire::build_user_data(ref, param, data);
    w.bytes(pdu);
    wire::end_frame(w);
    out = w.take();
}

// Sends the next part of the pending answer.
void send_part(Session& s, const UdParam& request, std::uint16_t ref, std::size_t first_extra, Bytes& out) {
    auto& p = *s.pending;
    const std::size_t room = s.pdu_size > kUserDataOverhead ? s.pdu_size - kUserDataOverhead : 0;
    std::size_t take = room < first_extra ? 0 : (room - first_extra) / p.unit * p.unit + first_extra;
    // A unit larger than the PDU still goes out whole rather than never.
    if (take == first_extra && take < p.rest.size()) take = std::min(p.rest.size(), first_extra + p.unit);
    take = std::min(take, p.rest.size());
    const bool more = take < p.rest.size();
    UdParam answer = wire::ud_response(request, request.sequence, more);
    answer.data_unit_ref = p.data_unit_ref;
    write_answer(answer, ref, wire::UdData{wire::kUdRcOk, wire::kTsOctetString, ByteSpan(p.rest).first(take)}, out);
    if (more) p.rest.erase(p.rest.begin(), p.rest.begin() + std::ptrdiff_t(take));
    else s.pending.reset();
}

// The password lifts the protection for this connection only; a wrong one (or none set) leaves it.
void answer_security(Session& s, const wire::UserData& req, const Plc& plc, Bytes& out) {
    const auto& secret = plc.personality.password;
    switch (req.param.subfunction) {
        case wire::kSubSetPassword: {
            const auto expected = wire::encode_password(secret).value_or(Bytes{});
            const auto given = req.data.payload;
            if (secret.empty() || given.size() != expected.size() || !std::equal(given.begin(), given.end(), expected.begin()))
                return send_refusal(req, kErrWrongPassword, out);
            s.legitimized = true;
            break;
        }
        case wire::kSubClearPassword: s.legitimized = false; break;
        default: return send_refusal(req, kErrNoSuchService, out);
    }
    write_answer(wire::ud_response(req.param, req.param.sequence, false), req.pdu_ref, wire::ud_no_data(), out);
}

void answer_szl(Session& s, const wire::UserData& req, const Plc& plc, Bytes& out) {
    const auto query = wire::parse_szl_query(req.data.payload);
    if (!query) return send_refusal(req, kErrNoSuchList, out);
    std::size_t record_length = 1;
    auto payload = szl_payload(query->id, query->index, plc, record_length);
    if (!payload) return send_refusal(req, payload.error(), out);
    send_in_parts(s, req, std::move(*payload), wire::kSzlHeadSize, record_length, out);
}
}  // namespace

void send_refusal(const wire::UserData& req, std::uint16_t error, Bytes& out) {
    write_answer(wire::ud_response(req.param, req.param.sequence, false, error), req.pdu_ref, wire::ud_no_data(), out);
}

void send_in_parts(Session& s, const wire::UserData& req, Bytes payload, std::size_t head, std::size_t unit,
                   Bytes& out) {
    const std::uint8_t ref = s.next_data_unit_ref++;
    if (s.next_data_unit_ref == 0) s.next_data_unit_ref = 0x10;
    s.pending = PendingParts{std::uint8_t(req.param.group), req.param.subfunction, ref, std::max<std::size_t>(unit, 1),
                             std::move(payload)};
    send_part(s, req.param, req.pdu_ref, std::min(head, s.pending->rest.size()), out);
}

void answer_user_data(Session& s, const wire::UserData& req, Plc& plc, Bytes& out) {
    const auto& p = req.param;
    if (p.type != wire::UdType::Request) return send_refusal(req, kErrNoSuchService, out);
    // The 8-byte form from a client asks for the next part of a long answer.
    if (p.long_form()) {
        if (!s.pending || s.pending->group != std::uint8_t(p.group) || s.pending->subfunction != p.subfunction)
            return send_refusal(req, kErrNothingPending, out);
        return send_part(s, p, req.pdu_ref, 0, out);
    }
    s.pending.reset();  // a new request ends any answer still in parts
    switch (p.group) {
        case UdGroup::Szl:
            if (p.subfunction == wire::kSubSzlRead) return answer_szl(s, req, plc, out);
            break;
        case UdGroup::Blocks: return answer_block_user_data(s, req, plc, out);
        case UdGroup::Clock: return answer_clock_user_data(s, req, plc, out);
        case UdGroup::Security: return answer_security(s, req, plc, out);
        default: break;
    }
    send_refusal(req, kErrNoSuchService, out);
}

}  // namespace ostra::s7::sim
