/*
 * Turns a session password into eight scrambled bytes and builds the user-data requests that send
 * it or drop it; encode_password runs first, and its result is what build_set_password expects.
 */
#include "wire/password.hpp"

#include <algorithm>

#include "wire/user_data.hpp"

namespace ostra::s7::wire {

std::expected<Bytes, std::string> encode_password(std::string_view password) {
    // The text is never part of an error: it may be shown or logged.
    if (password.size() > kPasswordSize)
        return std::unexpected("the password is longer than " + std::to_string(kPasswordSize) + " characters");
    for (unsigned char c : password)
        if (c < 0x20 || c > 0x7E) return std::unexpected(std::string("the password holds a character outside printable ASCII"));
    Bytes out(kPasswordSize, ' ');
    std::copy(password.begin(), password.end(), out.begin());
    // Runs upward because each step reads the already scrambled byte two before it: "A" padded
    // with spaces gives 14 75, then 61 (20 ^ 55 ^ 14), then 00.
    for (std::size_t i = 0; i < kPasswordSize; ++i) {
        out[i] ^= 0x55;
        if (i >= 2) out[i] ^= out[i - 2];
    }
    return out;
}

Bytes build_set_password(std::uint16_t pdu_ref, ByteSpan encoded) {
    return build_user_data(pdu_ref, ud_request(UdGroup::Security, kSubSetPassword), UdData{kUdRcOk, 0x09, encoded});
}

Bytes build_clear_password(std::uint16_t pdu_ref) {
    return build_user_data(pdu_ref, ud_request(UdGroup::Security, kSubClearPassword), ud_no_data());
}

}  // namespace ostra::s7::wire
