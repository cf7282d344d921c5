#include "wire/init_ssl.hpp"

#include "ostra/s7/plus/frame.hpp"
#include "ostra/s7/plus/messages.hpp"

namespace ostra::s7::wire {

namespace {

// What an S7-1200 below V4.5 answers: function 0x05A9, -119 ServiceUnknownRequest.
constexpr std::uint64_t kServiceUnknown = 0xA2019A00019CFF89ull;

// The PDU's data when it is one whole frame.
std::optional<plus::Fragment> whole_frame(ByteSpan pdu) {
    auto f = plus::parse_fragment(pdu, plus::FrameSource::Unit);
    if (!f || !f->last) return std::nullopt;
    return *f;
}

}  // namespace

Bytes init_ssl_request() { return plus::frame_single(plus::Version::V1, plus::build_init_ssl_request()); }

bool is_init_ssl_request(ByteSpan pdu) {
    const auto f = whole_frame(pdu);
    if (!f) return false;
    const auto peek = plus::peek_pdu(f->data);
    return peek && peek->opcode == plus::Opcode::Request && peek->function == std::uint16_t(plus::Function::InitSsl);
}

InitSslAnswer parse_init_ssl_reply(ByteSpan pdu) {
    const auto f = whole_frame(pdu);
    if (!f) return InitSslAnswer::Other;
    const auto reply = plus::parse_init_ssl_reply(f->data);
    if (!reply) return InitSslAnswer::Other;
    return reply->body.unknown_function || reply->body.result.failed() ? InitSslAnswer::Refused : InitSslAnswer::Accepted;
}

Bytes init_ssl_reply(bool accept) {
    plus::InitSslReply reply;
    if (!accept) reply = {plus::ReturnValue{kServiceUnknown}, true};
    return plus::frame_single(plus::Version::V1, plus::build_init_ssl_reply(0, reply));
}

}  // namespace ostra::s7::wire
