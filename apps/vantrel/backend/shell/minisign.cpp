/*
 * Parses minisign keys and signatures and checks a message against them. Both parsers first undo
 * an optional Base64 wrapping, then split the text into lines, decode the binary fields and cut
 * them at fixed offsets. The check takes the parsed structures and needs two valid Ed25519
 * signatures from the same key: one over the message or its hash, one over the first signature
 * joined with the trusted comment. Failures come back as message text, not as exceptions.
 */
#include "minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace vantrel::shell {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

// The views point into text, so the caller's string must outlive them. A final newline adds no
// empty line: "a\nb\n" gives two lines, while blank lines in between are kept.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        auto line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text) {
    // An upper bound for the decoded size; the extra 3 covers a length that is not a multiple of
    // 4. A 56-character key line gets 45 bytes of room for its 42.
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    std::size_t len = 0;
    const char* end = nullptr;
    // With an end pointer given, libsodium stops at the first foreign character and still reports
    // success, so the position must also be compared with the end of the text.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::unexpected(std::string("not valid Base64"));
    }
    out.resize(len);
    return out;
}

// Key files and signatures may come Base64-wrapped so that they fit on one line.
std::string unwrap(std::string_view text) {
    text = trim(text);
    if (text.starts_with(kUntrusted)) return std::string(text);
    // A bare key line is valid Base64 too, but its bytes do not begin with the comment marker, so
    // it falls through and is returned undecoded.
    if (auto raw = base64_decode(text); raw && raw->size() > kUntrusted.size()) {
        std::string decoded(raw->begin(), raw->end());
        if (decoded.starts_with(kUntrusted)) return decoded;
    }
    return std::string(text);
}

}  // namespace

std::string key_id_text(const std::array<std::uint8_t, 8>& key_id) {
    std::string out;
    char buf[3];
    // The id is stored low byte first and printed high byte first: bytes 01 02 03 04 05 06 07 08
    // become "0807060504030201".
    for (auto it = key_id.rbegin(); it != key_id.rend(); ++it) {
        std::snprintf(buf, sizeof buf, "%02X", *it);
        out += buf;
    }
    return out;
}

std::expected<MinisignPublicKey, std::string> parse_public_key(std::string_view text) {
    // Kept in a named string because key_line and the split lines are views into it.
    const std::string plain = unwrap(text);
    std::string_view key_line = trim(plain);
    if (key_line.starts_with(kUntrusted)) {
        const auto lines = lines_of(key_line);
        if (lines.size() < 2) return std::unexpected(std::string("Invalid public key: no key line"));
        key_line = trim(lines[1]);
    }
    const auto raw = base64_decode(key_line);
    if (!raw) return std::unexpected("Invalid public key: " + raw.error());
    // 2 algorithm bytes + 8 key id bytes + 32 key bytes = 42; the copies below rely on this
    // length.
    if (raw->size() != 42) return std::unexpected(std::string("Invalid public key: wrong length"));
    if ((*raw)[0] != 'E' || (*raw)[1] != 'd') {
        return std::unexpected(std::string("Invalid public key: unsupported algorithm"));
    }
    MinisignPublicKey key{};
    std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
    std::copy_n(raw->begin() + 10, 32, key.key.begin());
    return key;
}

std::expected<MinisignSignature, std::string> parse_signature(std::string_view text) {
    const std::string plain = unwrap(text);
    const auto lines = lines_of(trim(plain));
    if (lines.size() < 4 || !lines[0].starts_with(kUntrusted)) {
        return std::unexpected(std::string("Invalid signature: expected four lines"));
    }
    const auto sig = base64_decode(trim(lines[1]));
    if (!sig) return std::unexpected("Invalid signature: " + sig.error());
    // 2 algorithm bytes + 8 key id bytes + 64 signature bytes = 74.
    if (sig->size() != 74) return std::unexpected(std::string("Invalid signature: wrong length"));
    MinisignSignature out{};
    if ((*sig)[0] == 'E' && (*sig)[1] == 'd') {
        out.algorithm = SignatureAlgorithm::Legacy;
    } else if ((*sig)[0] == 'E' && (*sig)[1] == 'D') {
        out.algorithm = SignatureAlgorithm::Prehashed;
    } else {
        return std::unexpected(std::string("Invalid signature: unsupported algorithm"));
    }
    std::copy_n(sig->begin() + 2, 8, out.key_id.begin());
    std::copy_n(sig->begin() + 10, 64, out.signature.begin());
    if (!lines[2].starts_with(kTrusted)) return std::unexpected(std::string("Invalid signature: no trusted comment"));
    // Not trimmed, unlike the Base64 lines: the global signature covers the comment's exact bytes,
    // so dropping a trailing space would make verification fail.
    out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    const auto global = base64_decode(trim(lines[3]));
    if (!global) return std::unexpected("Invalid signature: " + global.error());
    if (global->size() != 64) return std::unexpected(std::string("Invalid signature: wrong length"));
    std::copy_n(global->begin(), 64, out.global_signature.begin());
    return out;
}

std::expected<void, std::string> verify_signature(const MinisignPublicKey& key, const MinisignSignature& sig,
                                                  std::span<const std::uint8_t> message) {
    // A repeated call returns 1, which is no failure, so only negative results are refused.
    if (sodium_init() < 0) return std::unexpected(std::string("Signature check unavailable"));
    // Compared first so that a signature from another key is reported with both ids instead of as
    // a bare verification failure.
    if (sig.key_id != key.key_id) {
        return std::unexpected("Signature made with key " + key_id_text(sig.key_id) + ", expected key " +
                               key_id_text(key.key_id));
    }
    int rc = 0;
    if (sig.algorithm == SignatureAlgorithm::Prehashed) {
        // The full 64-byte output is needed, as the signature was made over the BLAKE2b-512 hash
        // and a shorter digest would not match.
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
        crypto_generichash(hash.data(), hash.size(), message.data(), message.size(), nullptr, 0);
        rc = crypto_sign_verify_detached(sig.signature.data(), hash.data(), hash.size(), key.key.data());
    } else {
        rc = crypto_sign_verify_detached(sig.signature.data(), message.data(), message.size(), key.key.data());
    }
    if (rc != 0) return std::unexpected(std::string("Signature verification failed"));
    // Rebuilds the bytes under the global signature: the 64 raw signature bytes, then the comment
    // without its "trusted comment: " prefix. A 20-byte comment gives 84 bytes.
    std::vector<std::uint8_t> global(sig.signature.begin(), sig.signature.end());
    global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
    if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(), key.key.data()) != 0) {
        return std::unexpected(std::string("Trusted comment signature verification failed"));
    }
    return {};
}

}  // namespace vantrel::shell
