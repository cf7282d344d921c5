#pragma once
// S7Client::locked, shared by the files that implement the client's operations.
#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include "client/connection.hpp"

namespace ostra::s7 {

// Runs body(inner) under the lock. The socket's executor is a strand, so the
// exchange and its timer never run concurrently.
template <class T, class Body>
asio::awaitable<Result<T>> S7Client::locked(Body body) {
    auto guard = co_await lock_.lock();
    if (!inner_) co_return protocol::fail(ProtocolError::not_connected());
    auto strand = inner_->stream.get_executor();
    auto result = co_await asio::co_spawn(strand, body(*inner_), asio::use_awaitable);
    // A stream out of step would hand later operations replies meant for others.
    // A broken one carries nothing more; later operations fail at once. Either way the link is lost.
    const bool lost = inner_->out_of_step || inner_->broken();
    if (inner_->out_of_step) inner_.reset();
    if (lost && lost_) lost_(result ? ProtocolError(protocol::Cause::Closed, "the connection was lost") : result.error());
    co_return result;
}

}  // namespace ostra::s7
