// The dispatcher: looks the command up, then runs it as a task on the worker
// pool (or on the caller's thread for the synchronous ones). Every call ends
// in exactly one outcome, also when the backend goes away first.
#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>

#include "ostra/s7/server.hpp"
#include "vantrel/commands.hpp"
#include "vantrel/dispatch.hpp"

namespace vantrel {

namespace {

// Delivers the outcome once; if the task is dropped unrun, says so instead of staying silent.
class OnceDone {
public:
    explicit OnceDone(std::function<void(Outcome)> f) : f_(std::move(f)) {}
    OnceDone(OnceDone&& o) noexcept : f_(std::exchange(o.f_, nullptr)) {}
    OnceDone& operator=(OnceDone&&) = delete;
    ~OnceDone() {
        if (f_) f_(std::unexpected(std::string("The backend stopped before the command finished")));
    }
    void operator()(Outcome o) {
        if (auto f = std::exchange(f_, nullptr)) f(std::move(o));
    }

private:
    std::function<void(Outcome)> f_;
};

const CommandEntry* find_command(std::string_view name, CommandSet set) {
    for (const auto& e : command_table())
        if (e.name == name) {
            if (e.where == Where::BrowserOnly && set != CommandSet::Browser) return nullptr;
            if (e.where == Where::WindowOnly && set == CommandSet::Browser) return nullptr;
            return &e;
        }
    return nullptr;
}

// The argument text parsed; a text that is not JSON is reported as the arguments' fault.
std::expected<Args, std::string> parse_args(std::string_view command, std::string_view text) {
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return Args(command, Json::object());
    auto root = parse_json_keeping_duplicates(text);
    if (!root) return std::unexpected("invalid args for command `" + std::string(command) + "`: " + root.error());
    return Args(command, std::move(*root));
}

std::string exception_text(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return std::string("Internal error: ") + ex.what();
    } catch (...) {
        return "Internal error";
    }
}

}  // namespace

struct Backend::Impl {
    // The pool outlives the state: sockets and timers must close while their
    // runtime exists. Tasks the pool drops at the end hold their own reference.
    asio::thread_pool pool;
    std::shared_ptr<AppState> state = std::make_shared<AppState>();
    std::shared_ptr<EventSink> sink;
    CommandSet commands;

    Impl(std::shared_ptr<EventSink> s, std::size_t threads, CommandSet set)
        : pool(threads == 0 ? 1 : threads), sink(std::move(s)), commands(set) {}
};

Backend::Backend(std::shared_ptr<EventSink> sink, std::size_t worker_threads, CommandSet commands)
    : impl_(std::make_unique<Impl>(std::move(sink), worker_threads, commands)) {
    if (commands == CommandSet::Browser) {
        impl_->state->simulator_bind = "127.0.0.1";
        impl_->state->simulator_remote_allowed = false;
    }
}

void Backend::allow_remote_simulator() {
    impl_->state->simulator_bind = "0.0.0.0";
    impl_->state->simulator_remote_allowed = true;
}

Backend::~Backend() {
    // A simulator keeps listening until told otherwise; end it while the pool still runs.
    auto state = impl_->state;
    auto stop = asio::co_spawn(
        impl_->pool,
        [state]() -> asio::awaitable<void> {
            auto guard = co_await state->simulator_lock.lock();
            if (auto server = std::exchange(state->simulator, nullptr)) co_await server->stop();
        },
        asio::use_future);
    stop.wait();
    impl_->pool.stop();
    impl_->pool.join();
}

void Backend::dispatch(std::string_view command, std::string_view args_json, std::function<void(Outcome)> done) {
    OnceDone reply(std::move(done));
    const CommandEntry* entry = find_command(command, impl_->commands);
    if (!entry) {
        reply(std::unexpected("Command " + std::string(command) + " not found"));
        return;
    }
    if (entry->run_sync) {
        auto args = parse_args(command, args_json);
        try {
            reply(args ? entry->run_sync(*args) : Outcome(std::unexpected(args.error())));
        } catch (...) {
            reply(std::unexpected(exception_text(std::current_exception())));
        }
        return;
    }
    auto task = [state = impl_->state, sink = impl_->sink, run = entry->run, name = std::string(command),
                 text = std::string(args_json)]() -> asio::awaitable<Outcome> {
        auto args = parse_args(name, text);
        if (!args) co_return std::unexpected(args.error());
        const CommandContext ctx{*state, sink.get()};
        co_return co_await run(ctx, *args);
    };
    asio::co_spawn(impl_->pool, std::move(task),
                   [reply = std::move(reply)](std::exception_ptr e, Outcome o) mutable {
                       reply(e ? std::unexpected(exception_text(e)) : std::move(o));
                   });
}

}  // namespace vantrel
