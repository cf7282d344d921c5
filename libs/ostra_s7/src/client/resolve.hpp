#pragma once
// Turning a host name into addresses within a time limit. The system resolver
// blocks and cannot be cancelled, so each lookup runs on a thread of its own
// and is abandoned at the deadline: a slow name delays neither the caller past
// its limit nor any other lookup. Address literals need no lookup at all.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

namespace ostra::s7::wire {

struct ResolveError {
    enum Kind { TimedOut, Failed } kind;
    std::string text;  // the resolver's reason for Failed
};

// timeout_ms 0 waits as long as the lookup takes.
asio::awaitable<std::expected<std::vector<asio::ip::tcp::endpoint>, ResolveError>> resolve_host(
    std::string host, std::uint16_t port, std::uint64_t timeout_ms);

}  // namespace ostra::s7::wire
