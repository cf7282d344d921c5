#pragma once
// The client's secured connection to a CPU: TCP, COTP with the TSAPs HMIs use,
// InitSSL in the clear, then TLS 1.3 inside the COTP data frames. The CPU's
// certificate is checked against the user's file or pinned on first use.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "io/pcap.hpp"
#include "io/transport.hpp"
#include "ostra/s7/capture.hpp"
#include "ostra/s7/connection_settings.hpp"
#include "secure/cotp_tls.hpp"
#include "secure/trust_store.hpp"

namespace ostra::s7::secure {

// Local TSAP 06.00 and the remote TSAPs by name, as panels and the engineering tool use them.
inline const Tsap kLocalTsap{0x06, 0x00};
Tsap hmi_tsap();          // "SIMATIC-ROOT-HMI"
Tsap engineering_tsap();  // "SIMATIC-ROOT-ES"

struct SecureConfig {
    std::string host;
    std::uint16_t port = 102;
    std::uint64_t timeout_ms = 5000;  // each step of connecting; 0: none
    Tsap local_tsap = kLocalTsap;
    Tsap remote_tsap;                 // empty: the HMI's
    std::string ca_file;              // check the CPU's certificate against it; empty: pin on first use
    std::filesystem::path trust_file; // the pins; empty: default_trust_file()
    bool accept_new_cert = false;     // a changed certificate replaces the pinned one
    std::shared_ptr<CaptureFile> capture;
    std::string key_log_file;         // the session's secrets in SSLKEYLOGFILE form, for the capture
};

// The CPU's certificate as this connection judged it.
struct PeerCertificate {
    std::string fingerprint;                      // SHA-256, "AB:CD:…"
    bool checked_by_file = false;                 // the user's file vouched for it
    TrustVerdict::Kind trust = TrustVerdict::Known;
    std::string previous;                         // the fingerprint it replaced, when accepted anew
};

class SecureLink {
public:
    // Errors: not_s7 / setup_refused for a CPU without the secured connection
    // (the text says which to use instead), setup_refused for a certificate
    // that changed or fails the user's file, timeout per step.
    static asio::awaitable<Result<std::shared_ptr<SecureLink>>> connect(SecureConfig config);

    // Sends application data (whole protocol frames).
    asio::awaitable<Result<void>> send(ByteSpan plain);
    // The next decrypted bytes, within timeout_ms (0: no limit).
    asio::awaitable<Result<Bytes>> receive(std::uint64_t timeout_ms);
    // A clean close: close_notify, COTP ends with the socket.
    asio::awaitable<void> close();

    const PeerCertificate& certificate() const { return certificate_; }
    std::string cipher() { return tls_->channel().cipher(); }
    std::string group() { return tls_->channel().group(); }
    std::string version() { return tls_->channel().version(); }

    explicit SecureLink(asio::ip::tcp::socket socket);
    ~SecureLink();

private:
    void start_capture(std::shared_ptr<CaptureFile> file);
    void captured_send(ByteSpan frame);

    asio::ip::tcp::socket socket_;
    wire::FrameReader reader_;
    std::optional<CotpTls> tls_;
    PeerCertificate certificate_;
    struct Capture {
        std::shared_ptr<CaptureFile> file;
        wire::TcpCapture tcp;
    };
    std::optional<Capture> capture_;
    std::FILE* key_log_ = nullptr;
};

}  // namespace ostra::s7::secure
