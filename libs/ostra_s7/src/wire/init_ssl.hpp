#pragma once
// The one message before TLS starts, in the clear: the client asks the CPU to
// switch the connection to TLS; a CPU without the secured connection answers
// function 0x05A9. Whole frames, built and read by the symbolic protocol's codec.
#include "wire/bytes.hpp"

namespace ostra::s7::wire {


// The remote TSAPs by name of the secured connection: panels', the engineering tool's;
// the local TSAP is 06.00.
inline constexpr const char* kHmiTsapName = "SIMATIC-ROOT-HMI";
inline constexpr const char* kEngineeringTsapName = "SIMATIC-ROOT-ES";

enum class InitSslAnswer {
    Accepted,  // TLS may start
    Refused,   // the CPU does not offer it (older firmware, or secure communication off)
    Other,     // not an answer to InitSSL at all
};

Bytes init_ssl_request();
bool is_init_ssl_request(ByteSpan pdu);
InitSslAnswer parse_init_ssl_reply(ByteSpan pdu);
// What a CPU answers, accepting or refusing.
Bytes init_ssl_reply(bool accept);

}  // namespace ostra::s7::wire
