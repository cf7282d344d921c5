/*
 * Checks that minisign keys and signatures are parsed, and that a signature is accepted only for
 * the right key, message and trusted comment. The fixed texts belong together: both signatures
 * were made with the one key over the same message. Many refusal cases start from these good texts
 * and change a single part, so the result can be traced to that part. Parsing is asserted before
 * verification, which keeps the two kinds of failure apart.
 */
#include "minisign.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantrel::shell {
namespace {

// Made once with minisign 0.11 (-G -W, then -S and -S -l over the text "hello\n").
constexpr const char* kPublicKeyFile =
    "untrusted comment: minisign public key 985EC88D2FFE3228\n"
    "RWQoMv4vjchemDjgunA85BfynviRQd9GAH7zhS4ZZ8zavu0nqkwlYT2L\n";
// The complete key file, comment line included, encoded once more in Base64.
constexpr const char* kPublicKeyBase64 =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgOTg1RUM4OEQyRkZFMzIyOApSV1FvTXY0dmpjaGVtRGpndW5BODVCZnl"
    "udmlSUWQ5R0FIN3poUzRaWjh6YXZ1MG5xa3dsWVQyTAo=";
// A signature file has four lines: a free comment, the signature, the trusted comment, and a
// second signature that covers the first one and the trusted comment. In the prehashed form the
// first signature is over a hash of the message; in the legacy form below it is over the message
// itself.
constexpr const char* kPrehashed =
    "untrusted comment: signature from minisign secret key\n"
    "RUQoMv4vjchemJfqi9IqM1UyRHxGkNH/bu+SeavWjd/sp5GX60JbUN7TZSTDfMVSezBZ8NTHxK6zmpuvyPFJNwXbkG+B7GaXIgg=\n"
    "trusted comment: golden prehashed\n"
    "Cz4m4uK/K+Ei3GhfS5dD6uEMGFtV/OFj5qdl1hhmTJF8TsWyR+xQ6PKtbFRU2eq1A1wZUOgzNK8f6MTkfyFKBg==\n";
constexpr const char* kLegacy =
    "untrusted comment: signature from minisign secret key\n"
    "RWQoMv4vjchemPmtqAl8bZh0hkdvanlWZUvE+Zlt3vmEZOCpWytWvuxvCrkHrHU5TAx3pRQhC5kgiH450mAL7zWY+3CQvWCGNAQ=\n"
    "trusted comment: golden legacy\n"
    "dq0ooOroTtrdZfcj7NgqcPUmE/UMhr7xvueIFP4r/K1RUPU04OA3raqw9ZxfjIljyx45PDg8DGSRbsi8AYWhCg==\n";

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Changes the first match only. The text to replace must occur, since otherwise find gives npos
// and string::replace throws.
std::string replace(std::string s, std::string_view from, std::string_view to) {
    s.replace(s.find(from), from.size(), to);
    return s;
}

TEST(MinisignKey, AllThreeFormsGiveTheSameKey) {
    const auto file = parse_public_key(kPublicKeyFile);
    ASSERT_TRUE(file) << file.error();
    // The key file has 113 bytes. Base64 turns each started group of 3 into 4 characters, so 38
    // groups give 152; a slip in the constant above shows up here.
    EXPECT_EQ(std::string(kPublicKeyBase64).size(), 152u);
    for (const char* form : {kPublicKeyBase64, "RWQoMv4vjchemDjgunA85BfynviRQd9GAH7zhS4ZZ8zavu0nqkwlYT2L"}) {
        const auto key = parse_public_key(form);
        ASSERT_TRUE(key) << form;
        EXPECT_EQ(key->key, file->key);
        EXPECT_EQ(key->key_id, file->key_id);
    }
    EXPECT_EQ(key_id_text(file->key_id), "985EC88D2FFE3228");
}

TEST(MinisignKey, MalformedKeysAreRefused) {
    // RWQoMv4vjcheAAAA is well-formed Base64 but holds only 12 bytes, where a minisign key has 42.
    for (const char* bad : {"", "untrusted comment: only one line", "RWQoMv4vjcheAAAA", "not base64 at all!",
                            // a signature line is not a key
                            "RUQoMv4vjchemJfqi9IqM1UyRHxGkNH/bu+SeavWjd/sp5GX60JbUN7TZSTDfMVSezBZ8NTHxK6zmpuvyPFJNwXbkG+B7GaXIgg="}) {
        EXPECT_FALSE(parse_public_key(bad)) << bad;
    }
}

struct VerifyCase {
    const char* name;
    std::string signature;
    std::string message;
    bool valid;
};

TEST(MinisignVerify, SignaturesMadeByMinisign) {
    const auto key = parse_public_key(kPublicKeyBase64);
    ASSERT_TRUE(key);
    // In the trusted comment case the message still fits its own signature, so only the second
    // signature can reveal the change.
    const VerifyCase cases[] = {
        {"prehashed", kPrehashed, "hello\n", true},
        {"legacy", kLegacy, "hello\n", true},
        {"prehashed, other message", kPrehashed, "hellO\n", false},
        {"legacy, other message", kLegacy, "hello", false},
        {"trusted comment altered", replace(kPrehashed, "golden prehashed", "golden prehashes"), "hello\n", false},
        // The algorithm tag is not covered by the signature; switching it must still fail.
        {"prehashed relabelled as legacy", replace(kPrehashed, "RUQo", "RWQo"), "hello\n", false},
    };
    for (const auto& c : cases) {
        const auto sig = parse_signature(c.signature);
        // Even the cases meant to fail must parse, so that the refusal comes from
        // verify_signature.
        ASSERT_TRUE(sig) << c.name << ": " << sig.error();
        EXPECT_EQ(verify_signature(*key, *sig, bytes(c.message)).has_value(), c.valid) << c.name;
    }
}

TEST(MinisignVerify, KeyIdMismatchIsNamed) {
    auto key = parse_public_key(kPublicKeyFile);
    ASSERT_TRUE(key);
    // Only the id changes and the key itself stays right. The id is printed from its last byte to
    // its first, so flipping the lowest bit of byte 0 turns the final 28 into 29.
    key->key_id[0] ^= 1;
    const auto sig = parse_signature(kLegacy);
    ASSERT_TRUE(sig);
    const auto result = verify_signature(*key, *sig, bytes("hello\n"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Signature made with key 985EC88D2FFE3228, expected key 985EC88D2FFE3229");
}

TEST(MinisignSignature, Base64WrappedFileParses) {
    // The legacy signature file as a whole in Base64, the same wrapping that the key has above.
    const std::string wrapped =
        "dW50cnVzdGVkIGNvbW1lbnQ6IHNpZ25hdHVyZSBmcm9tIG1pbmlzaWduIHNlY3JldCBrZXkKUldRb012NHZqY2hlbVBtdHFBbDhiWmgwaGtk"
        "dmFubFdaVXZFK1psdDN2bUVaT0NwV3l0V3Z1eHZDcmtIckhVNVRBeDNwUlFoQzVrZ2lINDUwbUFMN3pXWSszQ1F2V0NHTkFRPQp0cnVzdGVk"
        "IGNvbW1lbnQ6IGdvbGRlbiBsZWdhY3kKZHEwb29Pcm9UdHJkWmZjajdOZ3FjUFVtRS9VTWhyN3h2dWVJRlA0ci9LMVJVUFUwNE9BM3JhcXc5"
        "Wnhmaklsanl4NDVQRGc4REdTUmJzaThBWVdoQ2c9PQo=";
    const auto sig = parse_signature(wrapped);
    ASSERT_TRUE(sig) << sig.error();
    EXPECT_EQ(sig->algorithm, SignatureAlgorithm::Legacy);
    EXPECT_EQ(sig->trusted_comment, "golden legacy");
}

TEST(MinisignSignature, MalformedSignaturesAreRefused) {
    // The last case drops 4 Base64 characters, which is 3 bytes, so the global signature has 61
    // bytes and not 64.
    const std::string cases[] = {
        "",
        "untrusted comment: x\n",
        replace(kLegacy, "trusted comment: ", "comment: "),
        replace(kLegacy, "RWQoMv4v", "RXQoMv4v"),  // unknown algorithm
        replace(kLegacy, "dq0ooOro", "dq0o"),      // short global signature
    };
    for (const auto& c : cases) EXPECT_FALSE(parse_signature(c)) << c;
}

}  // namespace
}  // namespace vantrel::shell
