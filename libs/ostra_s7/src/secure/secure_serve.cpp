/*
 * Answers a client's InitSSL request, runs the server side of TLS on the same socket and then
 * loops: decrypt, hand to the handler, encrypt its reply. offer_secure prepares this once by
 * checking the certificate, packing it with the handler factory into a shared service and storing
 * a callback in the server options. Each connection then builds its own TLS channel and handler
 * from that service. The two certificate helpers turn the TLS layer's results into the public
 * types.
 */
#include "secure/secure_serve.hpp"

#include "secure/cotp_tls.hpp"
#include "wire/init_ssl.hpp"
#include "wire/frames.hpp"

namespace ostra::s7::secure {

// init_ssl is read before the first suspension and not after, so the bytes behind it need not
// outlive that point. The service is held by value, which keeps it alive for as long as the
// coroutine runs.
asio::awaitable<void> serve_secure(asio::ip::tcp::socket& socket, wire::FrameReader& reader, ByteSpan init_ssl,
                                   std::shared_ptr<const SecureService> service) {
    if (!wire::is_init_ssl_request(init_ssl)) co_return;
    // Made before the answer goes out, because the reply tells the client whether TLS can follow.
    // If it fails, the refusal is still sent and then the connection ends.
    auto channel = TlsChannel::server(service->tls);
    const auto answer = wire::wrap_s7(wire::init_ssl_reply(channel.has_value()));
    auto sent = co_await wire::send_frame(socket, answer);
    if (!sent || !channel) co_return;
    CotpTls tls(socket, reader, std::move(*channel));
    // The limit covers the handshake as a whole; the reads in the loop have none, so an idle
    // client may stay connected.
    auto shaking = tls.handshake(Clock::now() + service->handshake_limit);
    if (auto done = co_await std::move(shaking); !done) co_return;
    // The handler is made after the handshake, so a client that fails it costs none. A missing
    // factory and a factory that returns null both end the connection.
    auto handler = service->make_handler ? service->make_handler() : nullptr;
    if (!handler) co_return;
    for (;;) {
        auto reading = tls.read(std::nullopt);
        auto got = co_await std::move(reading);
        if (!got) break;
        auto reply = handler->on_data(*got);
        if (!reply) break;
        // An empty reply means nothing to send yet, for instance while a request is still
        // incomplete; writing is skipped and the next bytes are awaited.
        if (reply->empty()) {
            if (handler->done()) break;
            continue;
        }
        auto writing = tls.write(*reply);
        if (auto w = co_await std::move(writing); !w) break;
        // Asked after the write, so the handler's last reply still goes out before the close.
        if (handler->done()) break;
    }
    co_await tls.shutdown();
}

}  // namespace ostra::s7::secure

namespace ostra::s7 {

std::expected<ServerCertificate, std::string> make_server_certificate(const std::string& common_name) {
    auto made = secure::make_self_signed(common_name);
    if (!made) return std::unexpected(made.error());
    return ServerCertificate{std::move(made->cert_pem), std::move(made->key_pem)};
}

// Goes through the same fingerprint function as the client, so the text can be compared directly
// with what a client shows or pins.
std::expected<std::string, std::string> certificate_fingerprint(const std::string& cert_pem) {
    auto der = secure::pem_certificate_der(cert_pem);
    if (!der) return std::unexpected(der.error());
    return secure::fingerprint(*der);
}

// options.secure is set as the last step, so a certificate that fails the check leaves the options
// as they were. The handshake limit is copied here; changing it in the options afterwards has no
// effect on this service.
std::expected<void, std::string> offer_secure(S7ServerOptions& options, ServerCertificate certificate,
                                              SecureHandlerFactory handlers) {
    auto service = std::make_shared<secure::SecureService>();
    service->tls = {std::move(certificate.cert_pem), std::move(certificate.key_pem)};
    // A key that does not fit its certificate is found now, not at the first client.
    if (auto check = secure::TlsChannel::server(service->tls); !check) return std::unexpected(check.error());
    service->make_handler = std::move(handlers);
    service->handshake_limit = std::chrono::milliseconds(options.handshake_limit_ms);
    // The callback shares ownership of the service, so it outlives this function and serves one
    // connection after another with the same certificate.
    options.secure = [service](asio::ip::tcp::socket& socket, wire::FrameReader& reader,
                               std::span<const std::uint8_t> init) {
        return secure::serve_secure(socket, reader, init, service);
    };
    return {};
}

}  // namespace ostra::s7
