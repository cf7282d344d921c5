#pragma once
// The simulated CPU's secured connection, for whoever starts a simulator: its
// certificate (the user's, or one made now) and the handler of each connection's
// decrypted bytes. Only in builds with OpenSSL (VANTREL_HAS_SECURE).
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ostra/s7/server.hpp"

namespace ostra::s7 {

struct ServerCertificate {
    std::string cert_pem;
    std::string key_pem;
};

// A key and a self-signed certificate made now (ECDSA P-256, ten years).
std::expected<ServerCertificate, std::string> make_server_certificate(const std::string& common_name);
// The SHA-256 fingerprint of the PEM certificate, "AB:CD:…", as clients show it.
std::expected<std::string, std::string> certificate_fingerprint(const std::string& cert_pem);

// One secured connection's protocol state: decrypted bytes in, bytes to send back out.
class SecureHandler {
public:
    virtual ~SecureHandler() = default;
    // Bytes as they came (parts of frames, or several); nullopt ends the connection.
    virtual std::optional<std::vector<std::uint8_t>> on_data(std::span<const std::uint8_t> plain) = 0;
    // True once the last answer is given: the connection ends after it is sent.
    virtual bool done() const { return false; }
};
using SecureHandlerFactory = std::function<std::unique_ptr<SecureHandler>()>;

// Sets options.secure: InitSSL answered, TLS 1.3 with the certificate, then one handler
// per connection. A key that does not fit the certificate is an error now.
std::expected<void, std::string> offer_secure(S7ServerOptions& options, ServerCertificate certificate,
                                              SecureHandlerFactory handlers);

}  // namespace ostra::s7
