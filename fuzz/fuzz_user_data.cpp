// The user-data codec fed arbitrary PDUs from both sides: a server's request
// parser and a client's answer parser. Whatever parses must rebuild and parse
// back to the same parameter.
#include <cstddef>
#include <cstdint>

#include "wire/answer.hpp"
#include "wire/user_data.hpp"

using namespace ostra::s7;
using namespace ostra::s7::wire;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteSpan pdu(data, size);
    (void)parse_answer(pdu);
    if (auto a = parse_user_data_answer(pdu)) {
        if (user_data_refused(*a)) (void)user_data_refusal(*a);
        (void)ud_follow_up(a->param);
    }
    if (auto req = parse_user_data_request(pdu)) {
        const auto again = build_user_data(req->pdu_ref, req->param, req->data);
        auto back = parse_user_data_request(again);
        if (!back || !(back->param == req->param)) __builtin_trap();
    }
    return 0;
}
