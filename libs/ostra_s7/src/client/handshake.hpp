#pragma once
// The three steps of connecting, each bounded by the configured time limit:
// the TCP connection, the COTP connection for one TSAP pair and the S7 set-up.
// The client runs them in a row; the connection check runs and times them one by one.
#include <memory>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "client/connection.hpp"

namespace ostra::s7 {

// Name lookup and TCP connect. Errors are not named for an operation; a
// timeout names its step ("TCP connect: no answer within 5000 ms").
asio::awaitable<Result<asio::ip::tcp::socket>> open_tcp(const S7Config& cfg);

// The COTP connection: a refusal of the TSAPs is SetupRefused with the
// setting to change in its text.
asio::awaitable<Result<std::shared_ptr<S7Client::Inner>>> open_cotp(asio::ip::tcp::socket socket, const S7Config& cfg,
                                                                    const TsapPair& pair);

// The S7 set-up; stores the granted PDU size in inner.
asio::awaitable<Result<std::uint16_t>> setup_s7(S7Client::Inner& inner, const S7Config& cfg);

// The client over a connection that passed all three steps.
std::shared_ptr<S7Client> client_over(std::shared_ptr<S7Client::Inner> inner, const S7Config& cfg);

}  // namespace ostra::s7
