#pragma once
// A first-come first-served lock for coroutines: waiting never blocks a thread.
// Shared by the S7 client, the simulated PLC and the command layer.
#include <deque>
#include <functional>
#include <mutex>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

namespace ostra::async {

class AsyncMutex {
public:
    class Guard {
    public:
        explicit Guard(AsyncMutex* m) : m_(m) {}
        Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
        Guard& operator=(Guard&&) = delete;
        ~Guard() { if (m_) m_->unlock(); }

    private:
        AsyncMutex* m_;
    };

private:
    template <class Token>
    auto async_acquire(Token&& token) {
        return asio::async_initiate<Token, void()>(
            [this](auto handler) {
                std::unique_lock lk(m_);
                if (!locked_) {
                    locked_ = true;
                    lk.unlock();
                    auto ex = asio::get_associated_executor(handler);
                    asio::post(ex, std::move(handler));
                    return;
                }
                waiters_.emplace_back([h = std::move(handler)]() mutable {
                    auto ex = asio::get_associated_executor(h);
                    asio::post(ex, std::move(h));
                });
            },
            token);
    }

public:
    asio::awaitable<Guard> lock() {
        // Uncontended: no scheduling round trip.
        if (try_lock()) co_return Guard(this);
        co_await async_acquire(asio::use_awaitable);
        co_return Guard(this);
    }

    bool try_lock() {
        std::lock_guard lk(m_);
        if (locked_) return false;
        locked_ = true;
        return true;
    }

private:
    // Hands the lock straight to the next waiter, so arrival order is kept.
    void unlock() {
        std::move_only_function<void()> next;
        {
            std::lock_guard lk(m_);
            if (waiters_.empty()) {
                locked_ = false;
                return;
            }
            next = std::move(waiters_.front());
            waiters_.pop_front();
        }
        next();
    }

    std::mutex m_;
    bool locked_ = false;
    std::deque<std::move_only_function<void()>> waiters_;
};

}  // namespace ostra::async
