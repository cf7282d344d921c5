/*
 * Runs test coroutines on two threads sharing one io_context, while the calling thread blocks for
 * the result.
 */
#pragma once
// An asynchronous runtime with two worker threads for tests; run() waits for one coroutine.
#include <thread>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

namespace testing_support {

class Runtime {
public:
    Runtime() {
        for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
    }
    ~Runtime() {
        guard_.reset();
        // Makes both threads leave io_.run() even with coroutines still suspended, so the joins
        // below can finish.
        io_.stop();
        for (auto& t : threads_) t.join();
    }
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    template <class T>
    T run(asio::awaitable<T> a) {
        // get() rethrows what the coroutine threw; calling this from a worker would block that
        // worker.
        return asio::co_spawn(io_, std::move(a), asio::use_future).get();
    }

private:
    asio::io_context io_;
    // Without it, io_.run() would return while idle, ending the threads before any coroutine
    // arrives.
    asio::executor_work_guard<asio::io_context::executor_type> guard_{io_.get_executor()};
    std::vector<std::thread> threads_;
};

}  // namespace testing_support
