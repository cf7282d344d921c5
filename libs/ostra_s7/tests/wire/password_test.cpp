// The session password's scrambling and its two requests.
#include <gtest/gtest.h>

#include "hex.hpp"
#include "wire/password.hpp"

using namespace ostra::s7::wire;
using testing_support::normalize_hex;
using testing_support::to_hex;

namespace {

// The XOR uses the byte already scrambled two places earlier, not the plain one. For "A", 0x41 ^
// 0x55 = 0x14, and the third byte is 0x75 ^ 0x14 = 0x61.
TEST(Password, ScrambledAsCpusExpect) {
    const std::pair<const char*, const char*> cases[] = {
        // Eight spaces: 0x20 ^ 0x55 = 0x75, then each byte also XOR the one two before.
        {"", "75 75 00 00 75 75 00 00"},
        {"A", "14 75 61 00 14 75 61 00"},
        {"12345678", "64 67 02 06 62 65 00 08"},
    };
    for (auto [text, hex] : cases) {
        SCOPED_TRACE(text);
        auto encoded = encode_password(text);
        ASSERT_TRUE(encoded) << encoded.error();
        EXPECT_EQ(to_hex(*encoded), normalize_hex(hex));
    }
}

// Nine characters exceed the eight available, and a tab is not accepted. The error text may end up
// in logs, so it must not contain the password.
TEST(Password, RefusedWithoutRepeatingIt) {
    const char* refused[] = {"123456789", "tab\there"};
    for (auto text : refused) {
        auto encoded = encode_password(text);
        ASSERT_FALSE(encoded) << text;
        EXPECT_EQ(encoded.error().find(text), std::string::npos) << encoded.error();
    }
}

// Setting carries 0x0c data bytes, a four-byte head and the eight scrambled ones, even for an
// empty password; clearing sends only a four-byte head.
TEST(Password, SetAndClearRequests) {
    const auto set = build_set_password(3, *encode_password(""));
    EXPECT_EQ(to_hex(set), normalize_hex("32 07 00 00 00 03 00 08 00 0c 00 01 12 04 11 45 01 00 ff 09 00 08 75 75 00 00 75 75 00 00"));
    EXPECT_EQ(to_hex(build_clear_password(4)), normalize_hex("32 07 00 00 00 04 00 08 00 04 00 01 12 04 11 45 02 00 0a 00 00 00"));
}

}  // namespace
