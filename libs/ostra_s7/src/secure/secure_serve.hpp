#pragma once
// The simulated CPU's side of the secured connection, from the InitSSL request
// on: the answer in the clear, the TLS handshake with the server's certificate,
// then the decrypted bytes handed to the symbolic protocol's handler.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "io/transport.hpp"
#include "ostra/s7/secure_server.hpp"
#include "secure/tls_channel.hpp"

namespace ostra::s7::secure {

using ostra::s7::SecureHandler;

struct SecureService {
    TlsServerOptions tls;
    std::function<std::unique_ptr<SecureHandler>()> make_handler;
    std::chrono::milliseconds handshake_limit{5000};
};

// Serves the connection until it ends; init_ssl is the request as it arrived.
asio::awaitable<void> serve_secure(asio::ip::tcp::socket& socket, wire::FrameReader& reader, ByteSpan init_ssl,
                                   std::shared_ptr<const SecureService> service);

}  // namespace ostra::s7::secure
