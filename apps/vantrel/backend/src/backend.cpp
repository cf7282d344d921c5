// The dispatcher: looks the command up, reads its arguments once, then runs it
// as a task on the runtime of the device's group (or on the caller's thread for
// the synchronous ones). Every call ends in exactly one outcome, also when the
// backend goes away first.
//
// Each group is one thread with its own event loop, and a device always lands
// in the same group: its command, its socket and its timers share one thread,
// so a round trip wakes no other thread on the way.
#include <atomic>
#include <functional>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "ostra/s7/server.hpp"
#include "vantrel/commands.hpp"
#include "vantrel/device_jobs.hpp"
#include "vantrel/device_recorder.hpp"
#include "vantrel/workspace_open.hpp"
#include "vantrel/dispatch.hpp"
#include "vantrel/sim_generator.hpp"

namespace vantrel {

namespace {

// Delivers the outcome once; if the task is dropped unrun, says so instead of staying silent.
class OnceDone {
public:
    explicit OnceDone(std::function<void(Outcome)> f) : f_(std::move(f)) {}
    OnceDone(OnceDone&& o) noexcept : f_(std::exchange(o.f_, nullptr)) {}
    OnceDone& operator=(OnceDone&&) = delete;
    ~OnceDone() {
        if (f_) f_(std::unexpected(CommandError(ErrorKind::Internal, "The backend stopped before the command finished")));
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
std::expected<Json, std::string> parse_args(std::string_view command, std::string_view text) {
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return Json::object();
    auto root = parse_json_keeping_duplicates(text);
    if (!root) return std::unexpected("invalid args for command `" + std::string(command) + "`: " + root.error());
    return std::move(*root);
}

// The task on the device's group. It holds the state, so a task dropped at
// shutdown releases its share last; the sink lives as long as the groups do.
asio::awaitable<Outcome> run_command(std::shared_ptr<AppState> state, EventSink* sink, AsyncHandler run, Args call) {
    const CommandContext ctx{*state, sink};
    co_return co_await run(ctx, call);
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

// An event loop whose pending work can be dropped before any loop is destroyed:
// dropped work may hold sockets of another loop, which must still exist then.
struct Loop : asio::io_context {
    using asio::io_context::io_context;
    using asio::io_context::shutdown;
};

// One event loop on its own thread.
struct Group {
    Loop io{1};
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
    std::thread thread;
};

struct Backend::Impl {
    // The groups outlive the state: sockets and timers must close while their
    // runtime exists. Tasks dropped at the end hold their own reference.
    std::vector<std::unique_ptr<Group>> groups;
    std::shared_ptr<EventSink> sink;
    std::shared_ptr<AppState> state;
    CommandSet commands;
    std::atomic<std::size_t> next_group{0};

    Impl(std::shared_ptr<EventSink> s, std::size_t threads, CommandSet set)
        : sink(std::move(s)), state(std::make_shared<AppState>(sink)), commands(set) {
        for (std::size_t i = 0; i < (threads == 0 ? 1 : threads); ++i) groups.push_back(std::make_unique<Group>());
        for (auto& g : groups) g->thread = std::thread([io = &g->io] { io->run(); });
    }

    // A device's commands always run in its group; others take turns.
    asio::io_context& group_for(const Json& args) {
        if (args.is_object())
            if (auto it = args.find("deviceId"); it != args.end() && it->is_string())
                return groups[std::hash<std::string>{}(it->get_ref<const std::string&>()) % groups.size()]->io;
        return groups[next_group.fetch_add(1, std::memory_order_relaxed) % groups.size()]->io;
    }

    void stop() {
        for (auto& g : groups) {
            g->work.reset();
            g->io.stop();
        }
        for (auto& g : groups)
            if (g->thread.joinable()) g->thread.join();
    }
};

Backend::Backend(std::shared_ptr<EventSink> sink, std::size_t worker_threads, CommandSet commands)
    : impl_(std::make_unique<Impl>(std::move(sink), worker_threads, commands)) {
    if (commands == CommandSet::Browser) {
        impl_->state->simulator_bind = "127.0.0.1";
        impl_->state->simulator_remote_allowed = false;
        impl_->state->local_files = false;
    }
}

Json error_json(const CommandError& e) {
    Json j = Json::object();
    j["err"] = e.text;
    j["kind"] = e.kind_name();
    if (!e.fix.empty()) j["fix"] = e.fix;
    return j;
}

void Backend::allow_remote_simulator() {
    impl_->state->simulator_bind = "0.0.0.0";
    impl_->state->simulator_remote_allowed = true;
}

void Backend::open_workspace(Json doc, std::filesystem::path file, std::function<void(std::vector<std::string>)> done) {
    auto state = impl_->state;
    {
        std::lock_guard lk(state->workspace_lock);
        state->workspace_file = std::move(file);
    }
    asio::co_spawn(
        impl_->groups.front()->io,
        [state, doc = std::move(doc)]() mutable -> asio::awaitable<std::vector<std::string>> {
            co_return co_await vantrel::open_workspace(*state, std::move(doc));
        },
        [done = std::move(done)](std::exception_ptr e, std::vector<std::string> trouble) {
            if (e) trouble.push_back(exception_text(e));
            if (done) done(std::move(trouble));
        });
}

void Backend::close_sessions() {
    auto& state = *impl_->state;
    stop_all_publishing(state);
    std::vector<std::shared_ptr<DeviceRecorder>> recorders;
    {
        std::lock_guard lk(state.recorders_lock);
        for (const auto& [id, r] : state.recorders) recorders.push_back(r);
    }
    for (const auto& r : recorders) r->stop();
    state.close_sessions();
}

Backend::~Backend() {
    close_sessions();
    // A simulator keeps listening until told otherwise; end it while the groups still run.
    auto state = impl_->state;
    auto stop = asio::co_spawn(
        impl_->groups.front()->io,
        [state]() -> asio::awaitable<void> {
            auto guard = co_await state->simulator_lock.lock();
            if (auto generator = std::exchange(state->simulator_generator, nullptr)) generator->stop();
            if (auto server = std::exchange(state->simulator, nullptr)) co_await server->stop();
        },
        asio::use_future);
    stop.wait();
    impl_->stop();
    // What the loops still hold goes while every loop exists.
    impl_->state.reset();
    for (auto& g : impl_->groups) g->io.shutdown();
}

void Backend::dispatch(std::string_view command, std::string_view args_json, std::function<void(Outcome)> done) {
    auto args = parse_args(command, args_json);
    if (!args) {
        // The command is still looked up first, so an unknown one is named as such.
        if (!find_command(command, impl_->commands)) {
            OnceDone reply(std::move(done));
            reply(std::unexpected(bad_input("Command " + std::string(command) + " not found")));
            return;
        }
        OnceDone reply(std::move(done));
        reply(std::unexpected(bad_input(args.error())));
        return;
    }
    dispatch_parsed(command, std::move(*args), std::move(done));
}

void Backend::dispatch_parsed(std::string_view command, Json args, std::function<void(Outcome)> done) {
    OnceDone reply(std::move(done));
    const CommandEntry* entry = find_command(command, impl_->commands);
    if (!entry) {
        reply(std::unexpected(bad_input("Command " + std::string(command) + " not found")));
        return;
    }
    if (entry->run_sync) {
        try {
            reply(entry->run_sync(Args(command, std::move(args))));
        } catch (...) {
            reply(std::unexpected(CommandError(ErrorKind::Internal, exception_text(std::current_exception()))));
        }
        return;
    }
    auto& io = impl_->group_for(args);
    asio::co_spawn(io, run_command(impl_->state, impl_->sink.get(), entry->run, Args(command, std::move(args))),
                   [reply = std::move(reply)](std::exception_ptr e, Outcome o) mutable {
                       reply(e ? std::unexpected(CommandError(ErrorKind::Internal, exception_text(e))) : std::move(o));
                   });
}

}  // namespace vantrel
