#include "ostra/s7/server.hpp"

#include <atomic>
#include <map>
#include <cstring>
#include <mutex>

#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/error.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "ostra/platform/listen_address.hpp"
#include "ostra/platform/memory.hpp"
#include "ostra/async/async_mutex.hpp"
#include "sim/server_handler.hpp"
#include "io/transport.hpp"

namespace ostra::s7 {

using asio::awaitable;
using asio::ip::tcp;

TagCoord TagCoord::from_tag(const S7Tag& tag) {
    // Timer and counter images hold one word per number.
    const bool words = tag.area == S7Area::Timer || tag.area == S7Area::Counter;
    return {ostra::s7::area_code(tag.area), tag.area == S7Area::DataBlock ? tag.db_number : std::uint16_t(0),
            words ? std::uint32_t(tag.byte_offset) * 16 : tag.bit_address(), tag.data_type};
}

namespace {

constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);
constexpr std::size_t kMaxThreads = 256;  // far beyond any core count; guards against a stray huge number

// What the connection tasks share with the server; it lives as long as the longest of them.
struct Shared {
    Shared(const S7ServerOptions& o, std::vector<S7ServerPoint> start)
        : plc(o.client_memory_limit, o.identity.value_or(family_identity(o.family)), o.code_blocks, std::move(start),
              sim::Personality{o.family, o.put_get, o.protection_level, o.password, o.max_pg_connections,
                               o.max_op_connections, o.data_blocks}),
          max_connections(o.max_connections), secure(o.secure),
          handshake_limit(o.handshake_limit_ms), frame_limit(o.frame_limit_ms) {}
    sim::Plc plc;
    const std::size_t max_connections;
    const std::function<awaitable<void>(tcp::socket&, wire::FrameReader&, std::span<const std::uint8_t>)> secure;
    const std::chrono::milliseconds handshake_limit, frame_limit;
    std::atomic<std::size_t> connections{0};
    std::atomic<std::size_t> high_water{0};  // most connections since memory was last handed back
    // The peers being served, by the order they came in, with what closes each one.
    struct Peer {
        std::string text;
        asio::any_io_executor strand;  // the connection's own: its socket is used only there
        tcp::socket* socket;           // valid while the entry is in the map
        bool set_up = false;           // its connection setup is done: it is a client, not a half-open try
        bool evicted = false;          // its place was given to a newer peer; it is being closed
    };
    std::mutex peers_mutex;
    std::map<std::uint64_t, Peer> peers;
    std::uint64_t next_peer = 0;
};

std::string endpoint_text(const tcp::endpoint& e) {
    const auto address = e.address().to_string();
    return (e.address().is_v6() ? "[" + address + "]" : address) + ":" + std::to_string(e.port());
}

// An event loop whose pending work can be dropped before any loop is destroyed.
struct Loop : asio::io_context {
    Loop() : asio::io_context(1) {}
    using asio::io_context::shutdown;
};

// The server's own threads, one event loop each. A connection stays on the loop it
// was given, so its read, its answer and its write never hop between threads.
class Pool {
public:
    explicit Pool(std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) loops_.push_back(std::make_unique<Loop>());
        for (auto& l : loops_) guards_.push_back(asio::make_work_guard(*l));
        for (auto& l : loops_) threads_.emplace_back([loop = l.get()] { loop->run(); });
    }
    ~Pool() {
        guards_.clear();
        for (auto& l : loops_) l->stop();
        for (auto& t : threads_) t.join();
        // Connections and the accept loop still waiting hold sockets of these loops: drop them all first.
        for (auto& l : loops_) l->shutdown();
    }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;
    asio::any_io_executor first() { return loops_.front()->get_executor(); }
    // The loops in turn, so connections spread evenly.
    asio::any_io_executor next() {
        return loops_[next_.fetch_add(1, std::memory_order_relaxed) % loops_.size()]->get_executor();
    }

private:
    std::vector<std::unique_ptr<Loop>> loops_;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards_;
    std::vector<std::thread> threads_;
    std::atomic<std::size_t> next_{0};
};

// The listening socket and the strand its accept loop and stop() run on.
struct Listener {
    Listener(asio::strand<asio::any_io_executor> s, asio::any_io_executor e, Pool* p)
        : strand(s), conn_executor(std::move(e)), pool(p), acceptor(s) {}
    asio::strand<asio::any_io_executor> strand;
    asio::any_io_executor conn_executor;
    Pool* pool;  // the server's own threads, or none: connections run on conn_executor
    tcp::acceptor acceptor;
    asio::any_io_executor next_executor() { return pool ? pool->next() : conn_executor; }
};

// The connection was counted by the accept loop; this ends the count.
awaitable<void> serve_connection(tcp::socket socket, std::shared_ptr<Shared> shared) {
    auto strand = co_await asio::this_coro::executor;
    struct Count {
        Shared& s;
        ~Count() {
            const std::size_t left = s.connections.fetch_sub(1, std::memory_order_relaxed) - 1;
            // After a crowd has gone, the allocator keeps its freed memory; hand it back once.
            std::size_t high = s.high_water.load(std::memory_order_relaxed);
            if (high >= 64 && left * 4 <= high && s.high_water.compare_exchange_strong(high, left))
                ostra::platform::return_free_memory();
        }
    } count{*shared};

    std::error_code peer_error;
    const auto peer = socket.remote_endpoint(peer_error);
    std::uint64_t peer_id = 0;
    {
        std::scoped_lock lock(shared->peers_mutex);
        peer_id = shared->next_peer++;
        shared->peers[peer_id] = {peer_error ? std::string("unknown peer") : endpoint_text(peer), strand, &socket};
    }
    struct Forget {
        Shared& s;
        std::uint64_t id;
        ~Forget() {
            std::scoped_lock lock(s.peers_mutex);
            s.peers.erase(id);
        }
    } forget{*shared, peer_id};

    std::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    socket.non_blocking(true, ignored);
    wire::FrameReader reader(shared->frame_limit);
    sim::Session session;
    struct GiveBack {
        sim::Session& s;
        sim::Plc& plc;
        ~GiveBack() {
            if (s.resource) plc.resources.give_back(*s.resource);
        }
    } give_back{session, shared->plc};
    wire::Bytes out;
    const auto handshake_end = wire::FrameReader::Clock::now() + shared->handshake_limit;
    for (;;) {
        // Until the setup is done the whole handshake has one deadline; after it, only frames have one.
        std::optional<wire::FrameReader::Clock::time_point> until;
        if (session.phase != sim::Phase::Serving) until = handshake_end;
        auto next = reader.next(socket, until);
        auto frame = co_await std::move(next);
        if (!frame) break;
        const auto payload = frame->subspan(wire::kTpktHeaderSize);
        // The symbolic protocol's first frame (72 01) instead of the setup: the secured route.
        if (session.phase == sim::Phase::AwaitSetup && payload.size() > 4 && payload[1] == wire::kCotpData &&
            payload[3] == 0x72) {
            if (shared->secure) {
                // A secured session is set up as far as the slots go: it must not be taken for a half-open peer.
                {
                    std::scoped_lock lock(shared->peers_mutex);
                    if (auto it = shared->peers.find(peer_id); it != shared->peers.end()) it->second.set_up = true;
                }
                const wire::Bytes init(payload.begin() + 3, payload.end());
                auto serving = shared->secure(socket, reader, init);
                co_await std::move(serving);
            }
            break;
        }
        const bool was_serving = session.phase == sim::Phase::Serving;
        const auto verdict = sim::answer_payload(session, payload, shared->plc, out);
        if (verdict == sim::Verdict::Close) break;
        if (!was_serving && session.phase == sim::Phase::Serving) {
            std::scoped_lock lock(shared->peers_mutex);
            if (auto it = shared->peers.find(peer_id); it != shared->peers.end()) it->second.set_up = true;
        }
        // The answer nearly always fits the socket's buffer at once; only the rest waits.
        std::error_code ec;
        const std::size_t sent = socket.write_some(asio::buffer(out), ec);
        if (ec && ec != asio::error::would_block && ec != asio::error::try_again) break;
        if (sent < out.size()) {
            auto [ec2, n] = co_await asio::async_write(socket, asio::buffer(out.data() + sent, out.size() - sent), kTuple);
            if (ec2) break;
        }
        if (verdict == sim::Verdict::ReplyClose) break;
    }
    socket.close(ignored);
}

// Closes the oldest peer that has not finished its connection setup, on its own strand; false when every
// place is held by a client that has.
bool evict_unset_peer(const std::shared_ptr<Shared>& shared) {
    std::scoped_lock lock(shared->peers_mutex);
    for (auto& [id, p] : shared->peers) {
        if (p.set_up || p.evicted) continue;
        p.evicted = true;
        asio::post(p.strand, [shared, id = id] {
            std::scoped_lock inner(shared->peers_mutex);
            if (auto it = shared->peers.find(id); it != shared->peers.end()) {
                std::error_code ignored;
                it->second.socket->close(ignored);
            }
        });
        return true;
    }
    return false;
}

awaitable<void> accept_loop(std::shared_ptr<Listener> listener, std::shared_ptr<std::atomic<bool>> running,
                            std::shared_ptr<Shared> shared) {
    while (running->load()) {
        auto [ec, socket] = co_await listener->acceptor.async_accept(listener->next_executor(), kTuple);
        if (ec == asio::error::operation_aborted || !listener->acceptor.is_open()) break;
        if (ec) {
            // Out of descriptors or a peer that gave up while queued: the listener itself
            // is fine, so pause briefly instead of leaving the port closed for good.
            asio::steady_timer pause(listener->strand, std::chrono::milliseconds(100));
            co_await pause.async_wait(kTuple);
            continue;
        }
        // Past the limit a connection is closed at once, as a PLC without free connection resources does,
        // unless a peer that never finished its setup holds a place: the oldest such goes instead, so
        // half-open and silent connections cannot lock clients out until their handshake limit.
        const std::size_t before = shared->connections.fetch_add(1, std::memory_order_relaxed);
        if (before >= shared->max_connections && !evict_unset_peer(shared)) {
            shared->connections.fetch_sub(1, std::memory_order_relaxed);
            std::error_code ignored;
            socket.close(ignored);
            continue;
        }
        for (std::size_t high = shared->high_water.load(); high < before + 1 &&
                                                          !shared->high_water.compare_exchange_weak(high, before + 1);) {
        }
        // Each connection on its own strand: its read and its deadline timer race each other.
        auto strand = asio::make_strand(socket.get_executor());
        asio::co_spawn(strand, serve_connection(std::move(socket), shared),
                       [](std::exception_ptr) {});
    }
    std::error_code ignored;
    listener->acceptor.close(ignored);
}

awaitable<void> close_listener(std::shared_ptr<Listener> listener) {
    std::error_code ignored;
    listener->acceptor.close(ignored);
    co_return;
}

}  // namespace

// g++ 12 may destroy temporaries of a co_await expression twice, so nothing with
// a destructor is built inside one here; awaitables are made first, then awaited.

struct S7Server::State {
    // Declared first: the listener and the connections go with its loops, before anything else here.
    std::unique_ptr<Pool> pool;
    ~State() {
        accept_task.reset();
        pool.reset();
    }
    std::shared_ptr<Shared> shared;
    std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(true);
    async::AsyncMutex accept_mutex;
    std::shared_ptr<Listener> accept_task;  // empty after stop
    std::uint16_t port = 0;
    std::string bind_address;
    std::size_t point_count = 0;
    std::vector<S7Tag> points;
};

S7Server::S7Server(std::shared_ptr<State> state) : state_(std::move(state)) {}
S7Server::~S7Server() = default;

awaitable<ostra::protocol::Result<std::shared_ptr<S7Server>>> S7Server::start(std::vector<S7ServerPoint> points,
                                                                                std::uint16_t port,
                                                                                S7ServerOptions options) {
    using ostra::protocol::Cause;
    const auto Failed = [](std::string text, Cause cause = Cause::BadInput) {
        return ostra::protocol::fail({cause, std::move(text)});
    };
    auto ex = co_await asio::this_coro::executor;
    std::error_code ec;
    const auto address = asio::ip::make_address(options.bind_address, ec);
    if (ec) co_return Failed("invalid bind address '" + options.bind_address + "'");
    if (options.protection_level < 1 || options.protection_level > 3)
        co_return Failed("protection level " + std::to_string(options.protection_level) + " is outside 1 to 3");
    for (const auto& db : options.data_blocks)
        if (db.number == 0 || db.size == 0 || db.size > sim::kAreaSize || db.bytes.size() > db.size)
            co_return Failed("DB" + std::to_string(db.number) + " of " + std::to_string(db.size) +
                             " bytes: a data block is numbered from 1 and holds 1 to " + std::to_string(sim::kAreaSize) +
                             " bytes");

    if (options.threads > kMaxThreads)
        co_return Failed(std::to_string(options.threads) + " threads: the simulator runs on 0 to " +
                         std::to_string(kMaxThreads));
    auto pool = options.threads > 0 ? std::make_unique<Pool>(options.threads) : nullptr;
    const auto home = pool ? pool->first() : ex;
    auto listener = std::make_shared<Listener>(asio::make_strand(home), home, pool.get());
    const tcp::endpoint endpoint(address, port);
    auto& acceptor = listener->acceptor;
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) ostra::platform::claim_listen_address(static_cast<std::uintptr_t>(acceptor.native_handle()));
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        std::error_code ignored;
        acceptor.close(ignored);
        // Windows words a taken port without naming it; say it as every system does.
        if (ec == asio::error::address_in_use)
            co_return Failed("Address already in use (os error " + std::to_string(ec.value()) + ")", Cause::AddressInUse);
        co_return Failed(wire::io_error_text(ec), Cause::Network);
    }
    const auto bound = acceptor.local_endpoint(ec);
    if (ec) co_return Failed(wire::io_error_text(ec), Cause::Network);

    auto state = std::make_shared<State>();
    state->pool = std::move(pool);
    state->shared = std::make_shared<Shared>(options, points);
    state->port = bound.port();
    state->bind_address = options.bind_address;
    state->point_count = points.size();
    state->points.reserve(points.size());
    for (const auto& p : points) state->points.push_back(p.tag);
    state->accept_task = listener;
    asio::co_spawn(listener->strand, accept_loop(listener, state->running, state->shared), [](std::exception_ptr) {});
    co_return std::make_shared<S7Server>(std::move(state));
}

awaitable<void> S7Server::stop() {
    state_->running->store(false);
    auto guard = co_await state_->accept_mutex.lock();
    auto listener = std::exchange(state_->accept_task, nullptr);
    if (!listener) co_return;
    // The acceptor belongs to the accept loop's strand; closing it there ends the pending accept.
    auto closing = asio::co_spawn(listener->strand, close_listener(listener), asio::use_awaitable);
    co_await std::move(closing);
}

awaitable<void> S7Server::close_connections() {
    auto shared = state_->shared;
    std::scoped_lock lock(shared->peers_mutex);
    for (const auto& [id, p] : shared->peers) {
        // On the connection's strand, and only while it still runs: its entry leaves the map before its socket goes.
        asio::post(p.strand, [shared, id = id] {
            std::scoped_lock inner(shared->peers_mutex);
            if (auto it = shared->peers.find(id); it != shared->peers.end()) {
                std::error_code ignored;
                it->second.socket->close(ignored);
            }
        });
    }
    co_return;
}

awaitable<void> S7Server::set_value(const S7Tag& tag, const S7Value& value) {
    auto& memory = state_->shared->plc.memory;
    std::unique_lock lock(memory.mutex);
    const auto at = TagCoord::from_tag(tag);
    if (!memory.held(at)) memory.store(at, value);
    co_return;
}

awaitable<void> S7Server::hold_value(const S7Tag& tag, const S7Value& value) {
    auto& memory = state_->shared->plc.memory;
    std::unique_lock lock(memory.mutex);
    const auto at = TagCoord::from_tag(tag);
    memory.store(at, value);
    memory.hold(at);
    co_return;
}

awaitable<void> S7Server::set_bool(const S7Tag& tag, bool active) {
    const auto value = S7Value::boolean(active);
    auto op = set_value(tag, value);
    co_await std::move(op);
}

std::expected<S7Value, std::string> S7Server::read_value(const S7Tag& tag) const {
    auto& memory = state_->shared->plc.memory;
    std::shared_lock lock(memory.mutex);
    return memory.load(TagCoord::from_tag(tag));
}

std::vector<std::uint16_t> S7Server::data_blocks() const {
    auto& memory = state_->shared->plc.memory;
    std::shared_lock lock(memory.mutex);
    return memory.data_blocks();
}

std::expected<void, std::string> S7Server::create_db(std::uint16_t number, std::uint32_t size) {
    if (number == 0) return std::unexpected(std::string("DB0 does not exist on a CPU"));
    if (size == 0 || size > sim::kAreaSize)
        return std::unexpected("DB" + std::to_string(number) + ": size " + std::to_string(size) + " is outside 1 to " +
                               std::to_string(sim::kAreaSize) + " bytes");
    auto& memory = state_->shared->plc.memory;
    std::unique_lock lock(memory.mutex);
    memory.create_data_block(number, size);
    return {};
}

CpuFamily S7Server::family() const { return state_->shared->plc.personality.family; }

bool S7Server::program_running() const { return state_->shared->plc.state.mode() == sim::CpuMode::Run; }

std::string S7Server::mode_name() const {
    switch (state_->shared->plc.state.mode()) {
        case sim::CpuMode::Run: return "RUN";
        case sim::CpuMode::Stop: return "STOP";
        case sim::CpuMode::Startup: return "STARTUP";
    }
    return "UNKNOWN";
}

bool S7Server::held(const S7Tag& tag) const {
    auto& memory = state_->shared->plc.memory;
    std::shared_lock lock(memory.mutex);
    return memory.held(TagCoord::from_tag(tag));
}

void S7Server::release(const S7Tag& tag) {
    auto& memory = state_->shared->plc.memory;
    std::unique_lock lock(memory.mutex);
    memory.release(TagCoord::from_tag(tag));
}

void S7Server::release_all() {
    auto& memory = state_->shared->plc.memory;
    std::unique_lock lock(memory.mutex);
    memory.release_all();
}

std::vector<S7Tag> S7Server::held_points() const {
    auto& memory = state_->shared->plc.memory;
    std::shared_lock lock(memory.mutex);
    std::vector<S7Tag> out;
    for (const auto& p : state_->points)
        if (memory.held(TagCoord::from_tag(p))) out.push_back(p);
    return out;
}

std::vector<std::string> S7Server::client_endpoints() const {
    auto& shared = *state_->shared;
    std::scoped_lock lock(shared.peers_mutex);
    std::vector<std::string> out;
    out.reserve(shared.peers.size());
    for (const auto& [id, p] : shared.peers) out.push_back(p.text);
    return out;
}

std::uint16_t S7Server::port() const { return state_->port; }
const std::string& S7Server::bind_address() const { return state_->bind_address; }
std::string S7Server::endpoint_text() const {
    const bool v6 = state_->bind_address.find(':') != std::string::npos;
    return (v6 ? "[" + state_->bind_address + "]" : state_->bind_address) + ":" + std::to_string(state_->port);
}
bool S7Server::running() const { return state_->running->load(); }
const std::vector<S7Tag>& S7Server::points() const { return state_->points; }

std::size_t S7Server::point_count() const { return state_->point_count; }
std::size_t S7Server::connection_count() const { return state_->shared->connections.load(); }

}  // namespace ostra::s7
