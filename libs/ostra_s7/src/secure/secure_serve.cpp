#include "secure/secure_serve.hpp"

#include "secure/cotp_tls.hpp"
#include "wire/init_ssl.hpp"
#include "wire/frames.hpp"

namespace ostra::s7::secure {

asio::awaitable<void> serve_secure(asio::ip::tcp::socket& socket, wire::FrameReader& reader, ByteSpan init_ssl,
                                   std::shared_ptr<const SecureService> service) {
    if (!wire::is_init_ssl_request(init_ssl)) co_return;
    auto channel = TlsChannel::server(service->tls);
    const auto answer = wire::wrap_s7(wire::init_ssl_reply(channel.has_value()));
    auto sent = co_await wire::send_frame(socket, answer);
    if (!sent || !channel) co_return;
    CotpTls tls(socket, reader, std::move(*channel));
    auto shaking = tls.handshake(Clock::now() + service->handshake_limit);
    if (auto done = co_await std::move(shaking); !done) co_return;
    auto handler = service->make_handler ? service->make_handler() : nullptr;
    if (!handler) co_return;
    for (;;) {
        auto reading = tls.read(std::nullopt);
        auto got = co_await std::move(reading);
        if (!got) break;
        auto reply = handler->on_data(*got);
        if (!reply) break;
        if (reply->empty()) continue;
        auto writing = tls.write(*reply);
        if (auto w = co_await std::move(writing); !w) break;
    }
    co_await tls.shutdown();
}

}  // namespace ostra::s7::secure
