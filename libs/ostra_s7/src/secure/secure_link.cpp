/*
 * Opens a client connection in a fixed order: TCP, the COTP exchange, InitSSL, the TLS handshake,
 * then the verdict on the peer's certificate. A step that fails ends connect with an error that
 * starts with host:port, and the half-built link is dropped with its socket. Once tls_ is set,
 * send and receive pass plain bytes through it, while the socket, the frame reader and the
 * optional capture stay members of the link. The capture sees incoming frames through the reader's
 * callback and outgoing ones through captured_send.
 */
#include "secure/secure_link.hpp"

#include <cerrno>
#include <cstring>

#include "client/handshake.hpp"
#include "wire/init_ssl.hpp"
#include "wire/frames.hpp"

namespace ostra::s7::secure {

using asio::awaitable;
using protocol::Cause;
using protocol::fail;

namespace {

Tsap ascii(std::string_view text) { return Tsap(text.begin(), text.end()); }

// Wall-clock time since the epoch, since capture records carry real dates; the deadlines below use
// Clock instead.
std::uint64_t now_us() {
    return std::uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count());
}

wire::PcapEndpoint pcap_endpoint(const asio::ip::tcp::endpoint& e) {
    wire::PcapEndpoint out;
    out.port = e.port();
    if (e.address().is_v4()) out.ipv4 = e.address().to_v4().to_bytes();
    else out.ipv4 = {127, 0, 0, 1};
    return out;
}

// Turns a duration into a fixed moment, counted from this call, so it has to be called right
// before the step it limits. 0 gives nullopt, which means no limit rather than one that has
// already passed.
std::optional<Clock::time_point> deadline(std::uint64_t timeout_ms) {
    if (timeout_ms == 0) return std::nullopt;
    return Clock::now() + std::chrono::milliseconds(timeout_ms);
}

// For the step "InitSSL" and a limit of 5000 the text reads "InitSSL: no answer within 5000 ms".
ProtocolError step_timeout(const SecureConfig& cfg, std::string_view step) {
    return {Cause::Timeout, std::string(step) + ": no answer within " + std::to_string(cfg.timeout_ms) + " ms"};
}

// Shared by the two ways a CPU turns InitSSL down: an explicit refusal and a connection closed
// without an answer.
const char* kNoSecureRoute =
    "this CPU does not offer the secured connection (it does not know InitSSL): it needs an S7-1500 from firmware "
    "V2.9 or an S7-1200 from V4.5 with secure PG/PC and HMI communication switched on; otherwise use the classic "
    "protocol";

}  // namespace

Tsap hmi_tsap() { return ascii(wire::kHmiTsapName); }
Tsap engineering_tsap() { return ascii(wire::kEngineeringTsapName); }

SecureLink::SecureLink(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}

// The destructor's body runs before the members go, so the capture can still record the TCP close.
// The key log callback in the TLS options holds this same FILE*, so the file may not be closed
// while the channel can still write to it.
SecureLink::~SecureLink() {
    if (capture_) capture_->file->append(capture_->tcp.close(now_us()));
    if (key_log_) std::fclose(key_log_);
}

// Without a file, or when either endpoint cannot be read, the link goes on with no capture and no
// error. It has to run before the first frame, since it writes the TCP opening that the later
// records follow.
void SecureLink::start_capture(std::shared_ptr<CaptureFile> file) {
    std::error_code a, b;
    const auto local = socket_.local_endpoint(a);
    const auto remote = socket_.remote_endpoint(b);
    if (a || b || !file) return;
    capture_.emplace(Capture{std::move(file), wire::TcpCapture(pcap_endpoint(local), pcap_endpoint(remote))});
    capture_->file->append(capture_->tcp.open(now_us()));
    // The callback keeps a bare this, which holds because reader_ is a member and the link is not
    // moved once it is built. false marks the frame as coming from the CPU; captured_send passes
    // true.
    reader_.on_frame = [this](ByteSpan frame) { capture_->file->append(capture_->tcp.data(false, frame, now_us())); };
}

// Nothing hooks plain sends, so connect calls this by hand after the COTP and InitSSL frames; TLS
// frames arrive through on_send.
void SecureLink::captured_send(ByteSpan frame) {
    if (capture_) capture_->file->append(capture_->tcp.data(true, frame, now_us()));
}

awaitable<Result<std::shared_ptr<SecureLink>>> SecureLink::connect(SecureConfig cfg) {
    if (cfg.remote_tsap.empty()) cfg.remote_tsap = hmi_tsap();
    const std::string address = cfg.host + ":" + std::to_string(cfg.port);
    // Puts the address in front and keeps cause and code, so callers can still branch on them:
    // "plc1:102: InitSSL: no answer within 5000 ms".
    const auto failed = [&](const ProtocolError& e) {
        return fail(ProtocolError(e.cause(), address + ": " + e.text(), e.code()));
    };
    S7Config tcp_cfg;
    tcp_cfg.host = cfg.host;
    tcp_cfg.port = cfg.port;
    tcp_cfg.timeout_ms = cfg.timeout_ms;
    auto opening = open_tcp(tcp_cfg);
    auto socket = co_await std::move(opening);
    if (!socket) co_return failed(socket.error());
    auto link = std::make_shared<SecureLink>(std::move(*socket));
    if (cfg.capture) link->start_capture(cfg.capture);

    // COTP with the TSAPs by name.
    const auto cr = wire::build_cotp_cr(cfg.local_tsap, cfg.remote_tsap);
    if (auto sent = co_await wire::send_frame(link->socket_, cr); !sent) co_return failed(sent.error());
    link->captured_send(cr);
    auto cc_read = wire::read_cotp_cc(link->reader_, link->socket_);
    auto cc = co_await wire::with_deadline(std::move(cc_read), cfg.timeout_ms);
    // The result has two layers: the outer one fails when the deadline passes, the inner one when
    // the read itself fails. The outer has to be tested first, since *cc holds nothing after a
    // timeout.
    if (!cc) co_return failed(step_timeout(cfg, "COTP connection"));
    const auto tsaps = "local TSAP " + tsap_text(cfg.local_tsap) + ", remote TSAP " + tsap_text(cfg.remote_tsap);
    if (!*cc) {
        // A connection dropped at this point is taken as a refusal of the TSAPs, so the text names
        // both; other read errors pass through unchanged.
        if (cc->error().cause() == Cause::Closed)
            co_return failed(ProtocolError(Cause::SetupRefused, "the PLC refused the connection for " + tsaps));
        co_return failed(cc->error());
    }
    // A disconnect arrives as a readable frame, so it is picked out before check_cotp_cc to give
    // the text about the TSAPs.
    if (wire::is_cotp_disconnect(**cc))
        co_return failed(ProtocolError(Cause::SetupRefused, "the PLC refused the connection for " + tsaps +
                                                                 ": it offers no secured connection there"));
    if (auto ok = wire::check_cotp_cc(**cc); !ok) co_return failed(ProtocolError(Cause::SetupRefused, ok.error()));

    // InitSSL, in the clear.
    const auto init = wire::wrap_s7(wire::init_ssl_request());
    if (auto sent = co_await wire::send_frame(link->socket_, init); !sent) co_return failed(sent.error());
    link->captured_send(init);
    auto reply_read = wire::read_s7_response(link->reader_, link->socket_);
    auto reply = co_await wire::with_deadline(std::move(reply_read), cfg.timeout_ms);
    if (!reply) co_return failed(step_timeout(cfg, "InitSSL"));
    if (!*reply) {
        // A CPU that closes instead of answering is treated like one that refuses InitSSL, so the
        // user gets the same advice on what to do.
        if (reply->error().cause() == Cause::Closed) co_return failed(ProtocolError(Cause::SetupRefused, kNoSecureRoute));
        co_return failed(reply->error());
    }
    switch (wire::parse_init_ssl_reply(**reply)) {
        case wire::InitSslAnswer::Accepted: break;
        case wire::InitSslAnswer::Refused: co_return failed(ProtocolError(Cause::SetupRefused, kNoSecureRoute));
        case wire::InitSslAnswer::Other:
            co_return failed(ProtocolError(Cause::NotS7, "the answer to InitSSL is not of the CPUs' symbolic protocol"));
    }

    // TLS inside the data frames.
    TlsClientOptions tls;
    tls.ca_file = cfg.ca_file;
    if (!cfg.key_log_file.empty()) {
        // Mode "w" empties an existing file, so the log holds this session's secrets alone. The
        // link owns the handle from here on, and its destructor closes it on the failure paths
        // too.
        link->key_log_ = std::fopen(cfg.key_log_file.c_str(), "w");
        if (!link->key_log_)
            co_return failed(ProtocolError::bad_input("cannot write the key log " + cfg.key_log_file + ": " +
                                                      std::strerror(errno)));
        std::FILE* file = link->key_log_;
        tls.key_log = [file](const std::string& line) {
            std::fputs(line.c_str(), file);
            std::fputc('\n', file);
            // Flushed line by line, so the secrets are on file while the connection is still
            // running and a capture can be read alongside.
            std::fflush(file);
        };
    }
    auto channel = TlsChannel::client(tls);
    if (!channel) co_return failed(ProtocolError::bad_input(channel.error()));
    link->tls_.emplace(link->socket_, link->reader_, std::move(*channel));
    // A shared_ptr here would make the link own itself through tls_ and keep it from being freed.
    // The bare pointer is enough because tls_ lives inside the link.
    link->tls_->on_send = [raw = link.get()](ByteSpan frame) { raw->captured_send(frame); };
    // One deadline covers the whole handshake, however many frames it takes.
    auto shaking = link->tls_->handshake(deadline(cfg.timeout_ms));
    if (auto done = co_await std::move(shaking); !done) co_return failed(done.error());

    const auto der = link->tls_->channel().peer_certificate();
    if (der.empty()) co_return failed(ProtocolError(Cause::SetupRefused, "the PLC sent no certificate"));
    auto& cert = link->certificate_;
    cert.fingerprint = fingerprint(der);
    if (!cfg.ca_file.empty()) {
        cert.checked_by_file = true;  // OpenSSL checked it in the handshake
    } else {
        // Without a certificate file the handshake accepts any certificate, so this comparison is
        // what decides. It is done before the link is handed out, and so before a caller can send
        // data.
        const auto file = cfg.trust_file.empty() ? default_trust_file() : cfg.trust_file;
        if (file.empty())
            co_return failed(ProtocolError::bad_input(
                "no place to keep the CPU's certificate: give a certificate file to check it against"));
        // The pin is looked up under the host:port text as configured, so the same CPU reached by
        // another name or port is a different entry.
        auto verdict = TrustStore(file).check(address, cert.fingerprint, cfg.accept_new_cert);
        if (!verdict) co_return failed(ProtocolError::bad_input(verdict.error()));
        cert.trust = verdict->kind;
        cert.previous = verdict->kept;
        if (verdict->kind == TrustVerdict::Changed) {
            // The TLS session is already up, so the peer is told of the end before the error goes
            // back.
            co_await link->close();
            co_return failed(ProtocolError(
                Cause::SetupRefused,
                "the CPU's certificate changed: it was " + verdict->kept + ", it is now " + cert.fingerprint +
                    ". Someone may stand between this computer and the CPU; if the CPU was replaced or its "
                    "certificate renewed, accept the new one (--accept-new-cert)"));
        }
    }
    co_return link;
}

// tls_ is set in connect alone, so a link built straight from a socket answers not_connected here
// and in receive.
awaitable<Result<void>> SecureLink::send(ByteSpan plain) {
    if (!tls_) co_return fail(ProtocolError::not_connected());
    co_return co_await tls_->write(plain);
}

awaitable<Result<Bytes>> SecureLink::receive(std::uint64_t timeout_ms) {
    if (!tls_) co_return fail(ProtocolError::not_connected());
    auto reading = tls_->read(deadline(timeout_ms));
    auto got = co_await std::move(reading);
    // The timeout text is replaced by one that names the caller's limit; other errors pass as they
    // are. With timeout_ms 0 there is no deadline to miss.
    if (!got && got.error().cause() == Cause::Timeout)
        co_return fail(ProtocolError(Cause::Timeout, "no answer within " + std::to_string(timeout_ms) + " ms"));
    co_return got;
}

awaitable<void> SecureLink::close() {
    // TLS goes first, because its closing message still needs an open socket. The socket errors
    // after it are ignored: the peer may already be gone, and there is nothing left to save.
    if (tls_) co_await tls_->shutdown();
    std::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
}

}  // namespace ostra::s7::secure
