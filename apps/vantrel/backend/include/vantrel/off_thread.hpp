#pragma once
// Runs blocking work (a name lookup, a large export, a file write) on a thread of
// its own and resumes the caller on its executor, so a device's thread and the
// host's thread never wait for it.
#include <thread>
#include <type_traits>
#include <utility>

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace vantrel {

template <class F>
asio::awaitable<std::invoke_result_t<F>> off_thread(F f) {
    using R = std::invoke_result_t<F>;
    auto ex = co_await asio::this_coro::executor;
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(R)>(
        [ex](auto handler, F work) {
            std::thread([ex, handler = std::move(handler), work = std::move(work)]() mutable {
                auto result = work();
                asio::post(ex, [handler = std::move(handler), result = std::move(result)]() mutable {
                    std::move(handler)(std::move(result));
                });
            }).detach();
        },
        asio::use_awaitable, std::move(f));
}

}  // namespace vantrel
