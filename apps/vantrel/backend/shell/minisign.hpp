#pragma once
// The minisign formats of public keys and signatures, and Ed25519 verification
// with libsodium: legacy signatures ("Ed", over the message itself) and
// prehashed ones ("ED", over the message's BLAKE2b-512 hash).
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace vantrel::shell {

enum class SignatureAlgorithm {
    Legacy,     // "Ed": Ed25519 over the whole message
    Prehashed,  // "ED": Ed25519 over BLAKE2b-512 of the message
};

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id;
    std::array<std::uint8_t, 32> key;
};

struct MinisignSignature {
    SignatureAlgorithm algorithm;
    std::array<std::uint8_t, 8> key_id;
    std::array<std::uint8_t, 64> signature;
    std::string trusted_comment;  // the text after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature;  // over signature + trusted comment
};

// Accepts the key file's text, that text in Base64 (the 152-character form of the
// settings), or the bare key line.
std::expected<MinisignPublicKey, std::string> parse_public_key(std::string_view text);

// Accepts the .minisig file's text or that text in Base64.
std::expected<MinisignSignature, std::string> parse_signature(std::string_view text);

// Succeeds only when both the signature over the message and the signature over
// the trusted comment were made by the key.
std::expected<void, std::string> verify_signature(const MinisignPublicKey& key, const MinisignSignature& sig,
                                                  std::span<const std::uint8_t> message);

// Shown in messages as minisign shows it.
std::string key_id_text(const std::array<std::uint8_t, 8>& key_id);

}  // namespace vantrel::shell
