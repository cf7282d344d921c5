#include "wire/init_ssl.hpp"

#include <algorithm>
#include <array>

namespace ostra::s7::wire {

namespace {

enum : std::uint16_t {
    kFnInitSsl = 0x05B3,        // switch to TLS
    kFnUnknownService = 0x05A9, // the answer of a CPU that does not know the request
};

// Frame 72 01, request header with sequence 0, session 0, flags 0x30, four fill bytes, trailer.
constexpr std::array<std::uint8_t, 26> kRequest = {0x72, 0x01, 0x00, 0x12, 0x31, 0x00, 0x00, 0x05, 0xb3,
                                                   0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x30,
                                                   0x00, 0x00, 0x00, 0x00, 0x72, 0x01, 0x00, 0x00};
// Reply header with flags 0x70, return value 0, five fill bytes, trailer.
constexpr std::array<std::uint8_t, 24> kAccepted = {0x72, 0x01, 0x00, 0x10, 0x32, 0x00, 0x00, 0x05,
                                                    0xb3, 0x00, 0x00, 0x00, 0x00, 0x70, 0x00, 0x00,
                                                    0x00, 0x00, 0x00, 0x00, 0x72, 0x01, 0x00, 0x00};
// Function 0x05A9 with return value -119 (service unknown), as an S7-1200 below V4.5 answers.
constexpr std::array<std::uint8_t, 31> kRefused = {0x72, 0x01, 0x00, 0x17, 0x32, 0x00, 0x00, 0x05, 0xa9, 0x00, 0x00,
                                                   0x00, 0x00, 0x34, 0xd1, 0x80, 0xb3, 0xa0, 0x80, 0x86, 0xb9, 0xff,
                                                   0x89, 0x00, 0x00, 0x00, 0x00, 0x72, 0x01, 0x00, 0x00};

}  // namespace

Bytes init_ssl_request() { return Bytes(kRequest.begin(), kRequest.end()); }

bool is_init_ssl_request(ByteSpan pdu) {
    return pdu.size() >= 14 && pdu[0] == 0x72 && pdu[1] == 0x01 && pdu[4] == 0x31 && be16(pdu, 7) == kFnInitSsl;
}

InitSslAnswer parse_init_ssl_reply(ByteSpan pdu) {
    if (pdu.size() < 15 || pdu[0] != 0x72 || pdu[4] != 0x32) return InitSslAnswer::Other;
    const auto function = be16(pdu, 7);
    if (function == kFnUnknownService) return InitSslAnswer::Refused;
    if (function != kFnInitSsl) return InitSslAnswer::Other;
    // A return value of 0 accepts; anything else (a VLQ with a negative code) refuses.
    return pdu[14] == 0x00 ? InitSslAnswer::Accepted : InitSslAnswer::Refused;
}

Bytes init_ssl_reply(bool accept) {
    if (accept) return Bytes(kAccepted.begin(), kAccepted.end());
    return Bytes(kRefused.begin(), kRefused.end());
}

}  // namespace ostra::s7::wire
