#pragma once
// TLS 1.3 over memory buffers: the bytes the peer sent go in, the bytes to send
// come out, so the records can travel inside COTP data frames and nothing here
// touches a socket. One channel per connection, client or server side.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "wire/bytes.hpp"

namespace ostra::s7::secure {

using wire::ByteSpan;
using wire::Bytes;

// The only offer the CPUs accept: TLS 1.3 alone, key exchange over x25519 alone
// and these two suites (a CPU resets a connection that offers more).
inline constexpr const char* kCipherSuites = "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256";
inline constexpr const char* kGroups = "X25519";

struct TlsClientOptions {
    // A PEM file of certificates to check the CPU's against: the CPU's own, or the
    // authority that signed it. Empty: nothing is checked here, the caller pins the
    // certificate itself (trust on first use).
    std::string ca_file;
    // Receives one SSLKEYLOGFILE line per secret, for a capture beside the session.
    std::function<void(const std::string& line)> key_log;
};

struct TlsServerOptions {
    std::string cert_pem;  // the certificate and the key, PEM text
    std::string key_pem;
};

class TlsChannel {
public:
    static std::expected<TlsChannel, std::string> client(const TlsClientOptions& options);
    static std::expected<TlsChannel, std::string> server(const TlsServerOptions& options);
    TlsChannel(TlsChannel&&) noexcept;
    TlsChannel& operator=(TlsChannel&&) noexcept;
    ~TlsChannel();

    // Bytes that arrived from the peer.
    void feed(ByteSpan received);
    // Takes the handshake one step with what was fed; true once it is done. An
    // error is the peer's alert or the check of its certificate, as text.
    std::expected<bool, std::string> handshake();
    bool established() const;
    // Encrypts application data; the records then wait in pending_output().
    std::expected<void, std::string> write(ByteSpan plain);
    // Application data decrypted from what was fed so far (possibly none).
    // An error means the stream is broken, or the peer closed (closed() tells).
    std::expected<Bytes, std::string> read();
    bool closed() const;
    // Starts a clean close: a close_notify waits in pending_output().
    void shutdown();
    // Bytes to send to the peer, taken out of the channel.
    Bytes pending_output();

    // The peer's certificate, DER; empty before the handshake or without one.
    Bytes peer_certificate() const;
    // "TLSv1.3", "TLS_AES_256_GCM_SHA384", "X25519" once established.
    std::string version() const;
    std::string cipher() const;
    std::string group() const;

    struct State;

private:
    explicit TlsChannel(std::unique_ptr<State> s);
    std::unique_ptr<State> state_;
};

// The DER form of the first certificate in PEM text.
std::expected<Bytes, std::string> pem_certificate_der(const std::string& pem);
// The SHA-256 fingerprint of a DER certificate, as "AB:CD:…" (32 pairs).
std::string fingerprint(ByteSpan der);

// A key and a self-signed certificate for a server that has none of its own,
// made now (ECDSA P-256, valid from an hour ago for ten years), as PEM.
struct CertificatePair {
    std::string cert_pem;
    std::string key_pem;
};
std::expected<CertificatePair, std::string> make_self_signed(const std::string& common_name);

}  // namespace ostra::s7::secure
