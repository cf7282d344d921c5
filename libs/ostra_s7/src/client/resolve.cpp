#include "client/resolve.hpp"

#include <algorithm>
#include <cstring>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "ostra/platform/name_lookup.hpp"

namespace ostra::s7::wire {

namespace {

using Endpoints = std::vector<asio::ip::tcp::endpoint>;
using Outcome = std::expected<Endpoints, ResolveError>;

// What the lookup thread and the waiting coroutine share. The thread touches
// nothing else, so it may outlive the caller and its runtime.
struct Lookup {
    std::mutex m;
    std::optional<Outcome> outcome;
};

Outcome lookup(const std::string& host, std::uint16_t port) {
    auto found = ostra::platform::lookup_host(host);
    if (!found) return std::unexpected(ResolveError{ResolveError::Failed, std::move(found.error())});
    Endpoints out;
    for (const auto& bytes : *found) {
        asio::ip::tcp::endpoint ep;
        if (bytes.size() > ep.capacity()) continue;
        std::memcpy(ep.data(), bytes.data(), bytes.size());
        ep.resize(bytes.size());
        ep.port(port);
        out.push_back(ep);
    }
    return out;
}

}  // namespace

asio::awaitable<std::expected<std::vector<asio::ip::tcp::endpoint>, ResolveError>> resolve_host(
    std::string host, std::uint16_t port, std::uint64_t timeout_ms) {
    std::error_code ec;
    const auto literal = asio::ip::make_address(host, ec);
    if (!ec) co_return Endpoints{asio::ip::tcp::endpoint(literal, port)};

    auto shared = std::make_shared<Lookup>();
    std::thread([shared, host, port] {
        auto result = lookup(host, port);
        std::lock_guard lk(shared->m);
        shared->outcome = std::move(result);
    }).detach();

    // The thread cannot wake the runtime safely once the caller is gone, so the caller
    // looks: soon at first (most lookups are quick), then every 20 ms.
    using Clock = std::chrono::steady_clock;
    const auto deadline = timeout_ms == 0 ? Clock::time_point::max()
                                          : Clock::now() + std::chrono::milliseconds(timeout_ms);
    asio::steady_timer timer(co_await asio::this_coro::executor);
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        {
            std::lock_guard lk(shared->m);
            if (shared->outcome) co_return std::move(*shared->outcome);
        }
        const auto now = Clock::now();
        if (now >= deadline) co_return std::unexpected(ResolveError{ResolveError::TimedOut, {}});
        timer.expires_after(std::min<Clock::duration>(pause, deadline - now));
        auto wait = timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
        co_await std::move(wait);
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
}

}  // namespace ostra::s7::wire
