/*
 * Runs TLS 1.3 through OpenSSL without touching a socket: both directions go through memory
 * buffers. A caller feeds received bytes in, calls handshake, read or write, and then sends
 * whatever pending_output returns, also after shutdown. Client and server differ in how they set
 * up the context and share the rest, including failed_step, which tells "needs more bytes" from a
 * real failure. The functions at the end encode, fingerprint and create certificates.
 */
#include "secure/tls_channel.hpp"

#include <cstdio>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/bn.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

namespace ostra::s7::secure {

namespace {

// OpenSSL's queued errors as one text, oldest first; the queue is left empty.
std::string openssl_errors(std::string_view fallback) {
    std::string text;
    // ERR_get_error removes what it returns, so the loop ends with an empty queue and old errors
    // cannot colour the next SSL call. Two entries come out as "first; second"; the fallback is
    // used when there was none.
    while (const unsigned long e = ERR_get_error()) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        if (!text.empty()) text += "; ";
        text += buf;
    }
    return text.empty() ? std::string(fallback) : text;
}

struct CtxFree { void operator()(SSL_CTX* c) const { SSL_CTX_free(c); } };
struct SslFree { void operator()(SSL* s) const { SSL_free(s); } };
struct BioFree { void operator()(BIO* b) const { BIO_free(b); } };
struct X509Free { void operator()(X509* x) const { X509_free(x); } };
struct PkeyFree { void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); } };

int key_log_index() {
    // OpenSSL hands out a new slot at each call, so the static asks once per process; the setter
    // and the key log callback have to use the same number.
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

}  // namespace

// Lives on the heap behind a unique_ptr, so its address stays the same when a TlsChannel is moved.
// The SSL object depends on that, since it keeps a pointer to key_log.
struct TlsChannel::State {
    std::unique_ptr<SSL_CTX, CtxFree> ctx;
    std::unique_ptr<SSL, SslFree> ssl;
    BIO* in = nullptr;   // owned by ssl
    BIO* out = nullptr;  // owned by ssl
    std::function<void(const std::string&)> key_log;
    bool established = false;
    bool closed = false;
    bool checks_peer = false;  // a certificate file was given: a failed check is named as such
};

TlsChannel::TlsChannel(std::unique_ptr<State> s) : state_(std::move(s)) {}
// Defaulted here rather than in the class, because unique_ptr can destroy a State only where the
// type is complete.
TlsChannel::TlsChannel(TlsChannel&&) noexcept = default;
TlsChannel& TlsChannel::operator=(TlsChannel&&) noexcept = default;
TlsChannel::~TlsChannel() = default;

namespace {

// The protocol profile both sides hold to; a CPU resets anything wider.
std::expected<std::unique_ptr<SSL_CTX, CtxFree>, std::string> make_context(const SSL_METHOD* method) {
    std::unique_ptr<SSL_CTX, CtxFree> ctx(SSL_CTX_new(method));
    if (!ctx) return std::unexpected(openssl_errors("cannot set up TLS"));
    // Minimum and maximum are the same, so the peer gets TLS 1.3 or a failed handshake, with no
    // fallback to an older version.
    if (SSL_CTX_set_min_proto_version(ctx.get(), TLS1_3_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(ctx.get(), TLS1_3_VERSION) != 1 ||
        SSL_CTX_set_ciphersuites(ctx.get(), kCipherSuites) != 1 || SSL_CTX_set1_groups_list(ctx.get(), kGroups) != 1)
        return std::unexpected(openssl_errors("this OpenSSL lacks TLS 1.3 with x25519"));
    // No tickets: a session is never resumed, and the offer stays as small as the CPUs expect.
    SSL_CTX_set_options(ctx.get(), SSL_OP_NO_TICKET);
    return ctx;
}

std::expected<std::unique_ptr<TlsChannel::State>, std::string> make_state(std::unique_ptr<SSL_CTX, CtxFree> ctx) {
    auto s = std::make_unique<TlsChannel::State>();
    s->ctx = std::move(ctx);
    s->ssl.reset(SSL_new(s->ctx.get()));
    if (!s->ssl) return std::unexpected(openssl_errors("cannot set up TLS"));
    s->in = BIO_new(BIO_s_mem());
    s->out = BIO_new(BIO_s_mem());
    // Until SSL_set_bio the buffers belong to nobody, so both are freed by hand; BIO_free accepts
    // null for the one that was not made.
    if (!s->in || !s->out) {
        BIO_free(s->in);
        BIO_free(s->out);
        return std::unexpected(std::string("out of memory for TLS buffers"));
    }
    // An empty input buffer means "wait for more", not the end of the stream.
    BIO_set_mem_eof_return(s->in, -1);
    // Hands both buffers to the SSL object, which frees them from now on. State keeps bare
    // pointers to them for feed and pending_output.
    SSL_set_bio(s->ssl.get(), s->in, s->out);
    return s;
}

}  // namespace

std::expected<TlsChannel, std::string> TlsChannel::client(const TlsClientOptions& options) {
    auto ctx = make_context(TLS_client_method());
    if (!ctx) return std::unexpected(ctx.error());
    if (!options.ca_file.empty()) {
        if (SSL_CTX_load_verify_locations(ctx->get(), options.ca_file.c_str(), nullptr) != 1)
            return std::unexpected("cannot read the certificate file " + options.ca_file + ": " +
                                   openssl_errors("no certificate in it"));
        // The file may hold the CPU's own certificate rather than an authority's: it is then the anchor.
        X509_STORE_set_flags(SSL_CTX_get_cert_store(ctx->get()), X509_V_FLAG_PARTIAL_CHAIN);
        // With a file given, OpenSSL breaks off the handshake itself when the certificate does not
        // pass.
        SSL_CTX_set_verify(ctx->get(), SSL_VERIFY_PEER, nullptr);
    } else {
        // Without a file any certificate gets through the handshake. The caller has to judge it
        // afterwards by peer_certificate, as SecureLink does with its pins.
        SSL_CTX_set_verify(ctx->get(), SSL_VERIFY_NONE, nullptr);
    }
    if (options.key_log) {
        // The OpenSSL callback is a plain function pointer and cannot capture, so it finds the
        // sink through the slot on the SSL object.
        SSL_CTX_set_keylog_callback(ctx->get(), [](const SSL* ssl, const char* line) {
            auto* sink = static_cast<std::function<void(const std::string&)>*>(SSL_get_ex_data(ssl, key_log_index()));
            if (sink && *sink) (*sink)(line);
        });
    }
    auto state = make_state(std::move(*ctx));
    if (!state) return std::unexpected(state.error());
    (*state)->key_log = options.key_log;
    (*state)->checks_peer = !options.ca_file.empty();
    // Points into the State, not at the caller's options, which may be gone by the time secrets
    // are logged.
    SSL_set_ex_data((*state)->ssl.get(), key_log_index(), &(*state)->key_log);
    SSL_set_connect_state((*state)->ssl.get());
    return TlsChannel(std::move(*state));
}

std::expected<TlsChannel, std::string> TlsChannel::server(const TlsServerOptions& options) {
    auto ctx = make_context(TLS_server_method());
    if (!ctx) return std::unexpected(ctx.error());
    // A TLS 1.3 server sends session tickets after the handshake by default; zero keeps such
    // messages out of the stream.
    SSL_CTX_set_num_tickets(ctx->get(), 0);
    // These buffers read straight from the option strings without copying, so the strings must
    // stay unchanged until both PEM texts are parsed.
    std::unique_ptr<BIO, BioFree> cert_bio(BIO_new_mem_buf(options.cert_pem.data(), int(options.cert_pem.size())));
    std::unique_ptr<BIO, BioFree> key_bio(BIO_new_mem_buf(options.key_pem.data(), int(options.key_pem.size())));
    std::unique_ptr<X509, X509Free> cert(cert_bio ? PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!cert) return std::unexpected("the server certificate is not PEM: " + openssl_errors("no certificate"));
    std::unique_ptr<EVP_PKEY, PkeyFree> key(key_bio ? PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr)
                                                    : nullptr);
    if (!key) return std::unexpected("the server key is not PEM: " + openssl_errors("no key"));
    // The context takes its own references to certificate and key, so the unique_ptrs can release
    // theirs on return. A key that does not match shows up here, which is what lets offer_secure
    // check a pair in advance.
    if (SSL_CTX_use_certificate(ctx->get(), cert.get()) != 1 || SSL_CTX_use_PrivateKey(ctx->get(), key.get()) != 1 ||
        SSL_CTX_check_private_key(ctx->get()) != 1)
        return std::unexpected("the key does not belong to the certificate: " + openssl_errors("mismatch"));
    auto state = make_state(std::move(*ctx));
    if (!state) return std::unexpected(state.error());
    SSL_set_accept_state((*state)->ssl.get());
    return TlsChannel(std::move(*state));
}

// Stores the bytes and nothing more; decryption happens at the next handshake or read. A frame may
// hold part of a TLS record, and the rest is simply fed later.
void TlsChannel::feed(ByteSpan received) {
    if (!received.empty()) BIO_write(state_->in, received.data(), int(received.size()));
}

namespace {

// What an SSL call's failure means: more bytes to wait for (false) or a real error.
std::expected<void, std::string> failed_step(TlsChannel::State& s, int rc, std::string_view what) {
    // Has to run right after the failed call, because SSL_get_error also looks at the error queue,
    // which the branches below empty. Running out of fed bytes is reported as WANT_READ, thanks to
    // the -1 set on the input buffer.
    const int e = SSL_get_error(s.ssl.get(), rc);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return {};
    if (e == SSL_ERROR_ZERO_RETURN) {
        // The peer's close_notify is an orderly end. The flag lets read hand over data that came
        // before it and keeps shutdown from answering.
        s.closed = true;
        ERR_clear_error();
        return std::unexpected(std::string("the peer closed the secured connection"));
    }
    const long verify = SSL_get_verify_result(s.ssl.get());
    // checks_peer is needed because OpenSSL records a verify result even when nobody asked for a
    // check: a self-signed certificate accepted for pinning would be blamed for an unrelated
    // handshake error.
    if (s.checks_peer && verify != X509_V_OK && what == "handshake") {
        ERR_clear_error();
        return std::unexpected(std::string("the CPU's certificate does not pass the check against the given file: ") +
                               X509_verify_cert_error_string(verify));
    }
    return std::unexpected(std::string(what) + ": " + openssl_errors("the secured connection broke"));
}

}  // namespace

// False means not finished yet: send the pending output, feed the answer and call again. Once it
// has succeeded, further calls return true without touching OpenSSL. After an error there may
// still be an alert in the pending output for the peer.
std::expected<bool, std::string> TlsChannel::handshake() {
    if (state_->established) return true;
    const int rc = SSL_do_handshake(state_->ssl.get());
    if (rc == 1) {
        state_->established = true;
        return true;
    }
    if (auto f = failed_step(*state_, rc, "handshake"); !f) return std::unexpected(f.error());
    return false;
}

bool TlsChannel::established() const { return state_->established; }
bool TlsChannel::closed() const { return state_->closed; }

std::expected<void, std::string> TlsChannel::write(ByteSpan plain) {
    // Nothing to send is a success and produces no record.
    if (plain.empty()) return {};
    std::size_t written = 0;
    const int rc = SSL_write_ex(state_->ssl.get(), plain.data(), plain.size(), &written);
    if (rc != 1 || written != plain.size()) {
        if (auto f = failed_step(*state_, rc, "send"); !f) return f;
        // Reached when failed_step sees no real error but the data was not taken whole. That is an
        // error here, since this function has no way to resume a write.
        return std::unexpected(std::string("send: the secured connection took only part of the request"));
    }
    return {};
}

// Drains all complete records fed so far. With records of 16384 and 100 bytes waiting, the loop
// runs three times and returns 16484 bytes; the third call finds nothing more. An empty result
// means that no application data is ready, not that the stream has ended.
std::expected<Bytes, std::string> TlsChannel::read() {
    Bytes out;
    for (;;) {
        // 16384 bytes is the largest plaintext a TLS record may carry, so one call can take a full
        // record.
        std::uint8_t buf[16384];
        std::size_t n = 0;
        const int rc = SSL_read_ex(state_->ssl.get(), buf, sizeof buf, &n);
        if (rc == 1) {
            out.insert(out.end(), buf, buf + n);
            continue;
        }
        if (auto f = failed_step(*state_, rc, "receive"); !f) {
            // The close itself is not lost: the next read finds no data and reports it. After any
            // other error the bytes collected in this call are dropped.
            if (!out.empty() && state_->closed) return out;  // what came before the close is still the peer's
            return std::unexpected(f.error());
        }
        return out;
    }
}

// Puts close_notify in the output buffer, so the caller still has to send pending_output
// afterwards. It is skipped before the handshake is done and after the peer has closed. Errors are
// cleared because nobody reads them at this point and they would linger for the next call on this
// thread.
void TlsChannel::shutdown() {
    if (state_->established && !state_->closed) SSL_shutdown(state_->ssl.get());
    ERR_clear_error();
}

// Reading empties the buffer, so each byte is handed out once and the caller must send what it
// gets, in order. A second call with no TLS step in between returns nothing.
Bytes TlsChannel::pending_output() {
    Bytes out(std::size_t(BIO_ctrl_pending(state_->out)));
    if (!out.empty()) {
        const int n = BIO_read(state_->out, out.data(), int(out.size()));
        out.resize(n > 0 ? std::size_t(n) : 0);
    }
    return out;
}

// The certificate in DER form, or empty when the peer sent none or it cannot be encoded.
Bytes TlsChannel::peer_certificate() const {
    std::unique_ptr<X509, X509Free> cert(SSL_get1_peer_certificate(state_->ssl.get()));
    if (!cert) return {};
    unsigned char* der = nullptr;
    // With der null, i2d_X509 allocates the buffer itself, hence the OPENSSL_free after copying.
    const int n = i2d_X509(cert.get(), &der);
    if (n <= 0) return {};
    Bytes out(der, der + n);
    OPENSSL_free(der);
    return out;
}

std::string TlsChannel::version() const { return SSL_get_version(state_->ssl.get()); }
std::string TlsChannel::cipher() const {
    const char* name = SSL_get_cipher_name(state_->ssl.get());
    return name ? name : "";
}
std::string TlsChannel::group() const {
    const int nid = SSL_get_negotiated_group(state_->ssl.get());
    // Before a group is agreed the id is 0, and the name comes back empty.
    const char* name = nid ? OBJ_nid2sn(nid) : nullptr;
    return name ? name : "";
}

// Reads the first certificate in the text; others after it are ignored.
std::expected<Bytes, std::string> pem_certificate_der(const std::string& pem) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), int(pem.size())));
    std::unique_ptr<X509, X509Free> cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!cert) return std::unexpected("not a PEM certificate: " + openssl_errors("no certificate"));
    unsigned char* der = nullptr;
    const int n = i2d_X509(cert.get(), &der);
    if (n <= 0) return std::unexpected(openssl_errors("cannot encode the certificate"));
    Bytes out(der, der + n);
    OPENSSL_free(der);
    return out;
}

// SHA-256 gives 32 bytes, so the text has 64 hex digits and 31 colons, 95 characters in all. Bytes
// AB, CD, 01 become "AB:CD:01". The pins are compared as this text, so a change of format would
// make stored ones differ.
std::string fingerprint(ByteSpan der) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_Digest(der.data(), der.size(), md, &n, EVP_sha256(), nullptr) != 1) return {};
    std::string text;
    for (unsigned i = 0; i < n; ++i) {
        // Room for a colon, two digits and the closing zero.
        char pair[4];
        std::snprintf(pair, sizeof pair, i ? ":%02X" : "%02X", md[i]);
        text += pair;
    }
    return text;
}

std::expected<CertificatePair, std::string> make_self_signed(const std::string& common_name) {
    std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!key) return std::unexpected(openssl_errors("cannot make a key"));
    std::unique_ptr<X509, X509Free> cert(X509_new());
    if (!cert) return std::unexpected(openssl_errors("cannot make a certificate"));
    // The field counts from zero, so 2 stands for X.509 version 3.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1) return std::unexpected(openssl_errors("no random serial"));
    serial[0] &= 0x7F;  // a positive number
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    // Valid from an hour ago, so a peer whose clock runs somewhat behind does not find the
    // certificate not yet valid.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    // 315,360,000 seconds, which is 3650 days; leap days are not counted, so it ends a little
    // before ten calendar years.
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 10L * 365 * 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    // This points into the certificate: the entry is added in place, and the name must not be
    // freed here.
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(common_name.c_str()),
                               -1, -1, 0);
    // Issuer and subject are the same name, as in any self-signed certificate. It has to be set
    // before signing, because the signature covers all the fields above.
    X509_set_issuer_name(cert.get(), name);
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) return std::unexpected(openssl_errors("cannot sign"));
    std::unique_ptr<BIO, BioFree> cb(BIO_new(BIO_s_mem())), kb(BIO_new(BIO_s_mem()));
    // No cipher and no passphrase are passed, so the private key comes out as unencrypted PEM.
    if (!cb || !kb || PEM_write_bio_X509(cb.get(), cert.get()) != 1 ||
        PEM_write_bio_PrivateKey(kb.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return std::unexpected(openssl_errors("cannot write PEM"));
    // BIO_get_mem_data returns a pointer into the buffer, so the text is copied out before the BIO
    // is freed.
    const auto text = [](BIO* b) {
        char* data = nullptr;
        const long n = BIO_get_mem_data(b, &data);
        return std::string(data, n > 0 ? std::size_t(n) : 0);
    };
    return CertificatePair{text(cb.get()), text(kb.get())};
}

}  // namespace ostra::s7::secure
