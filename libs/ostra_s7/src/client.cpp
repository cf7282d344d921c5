/*
 * Sets up an S7 session over TCP and runs tag reads, tag writes, system queries and block
 * operations on it. Connecting resolves, connects, exchanges COTP and setup messages, and yields a
 * client holding the session's Inner and the agreed PDU size. An operation passes its body to
 * locked(), which takes the client's lock and runs the body on the socket's strand; the body
 * builds a PDU, sends it through timed_exchange and parses the reply. Afterwards locked() checks
 * the link state, drops a session that is out of step and reports the loss.
 */
#include "ostra/s7/client.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <map>

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/connect.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <spdlog/spdlog.h>

#include "blocks.hpp"
#include "connection.hpp"
#include "read_plan.hpp"
#include "szl.hpp"
#include "transport.hpp"
#include "utf8.hpp"
#include "var_items.hpp"

namespace ostra::s7 {

using namespace wire;
using asio::awaitable;
using asio::ip::tcp;
using protocol::fail;

namespace {
constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);

// The lookup comes first because spdlog refuses to register a name twice. An application that
// registers a logger under this name before the first call gets its own used; the static then
// keeps that choice for the rest of the process.
std::shared_ptr<spdlog::logger> client_log() {
    static auto log = [] {
        auto existing = spdlog::get("ostra_s7::client");
        if (existing) return existing;
        // No sink: the application decides where library lines go.
        auto l = std::make_shared<spdlog::logger>("ostra_s7::client");
        spdlog::register_logger(l);
        return l;
    }();
    return log;
}

// Step "Read" with 2000 gives "Read: no answer within 2000 ms".
std::string timeout_text(const std::string& step, std::uint64_t ms) {
    return step + ": no answer within " + std::to_string(ms) + " ms";
}
}  // namespace

S7Client::S7Client(std::shared_ptr<Inner> inner, std::uint16_t pdu_size, std::uint64_t timeout_ms)
    : inner_(std::move(inner)), pdu_size_(pdu_size), timeout_ms_(timeout_ms) {}
S7Client::~S7Client() = default;

// Tells whether the client still holds a session, not whether the peer answers. A link that
// locked() found broken but still in step keeps its Inner, so this stays true until disconnect()
// or a loss of step.
bool S7Client::connected() const { return inner_ != nullptr; }

void S7Client::on_link_lost(std::function<void(std::string)> handler) {
    lost_ = handler;
    // Without a session there is nothing to watch, and locked() returns before it would reach
    // lost_.
    if (!inner_) return;
    // The idle watch reports through the same handler, at most once overall.
    auto once = std::make_shared<std::atomic<bool>>(false);
    // exchange(true) returns the old value, so the first report sees false and calls the handler,
    // and later ones see true and do nothing. The flag is atomic and shared because copies of this
    // lambda are called both from the idle watch and from locked().
    lost_ = [handler, once](std::string reason) {
        if (!once->exchange(true)) handler(std::move(reason));
    };
    // Posted to the socket's executor so that the idle watch is set up in turn with the exchanges
    // running there. The captured shared_ptr keeps the Inner alive if the client drops its own
    // before the post runs.
    asio::post(inner_->stream.get_executor(), [inner = inner_, lost = lost_] {
        inner->on_idle_loss = lost;
        inner->watch_idle();
    });
}

namespace {

// The order is fixed by the protocol: the COTP connection must be confirmed before the S7 setup
// request may go out. The caller puts one deadline around the whole sequence.
awaitable<Result<std::shared_ptr<S7Client::Inner>>> negotiate(tcp::socket stream, const S7Config& cfg) {
    auto failed = [](std::string t) { return fail(ProtocolError::connection_failed(std::move(t))); };
    const auto cr = build_cotp_cr(cfg.rack, cfg.slot);
    // The Inner takes over the socket at once, so an early return on failure closes it together
    // with the Inner.
    auto inner = std::make_shared<S7Client::Inner>(std::move(stream));
    inner->rack = cfg.rack;
    inner->slot = cfg.slot;

    if (auto sent = co_await send_frame(inner->stream, cr); !sent) {
        co_return failed("COTP CR send: Failed to send S7 data");
    }
    auto cc = co_await read_cotp_cc(inner->stream);
    if (!cc) co_return failed(cc.error());
    if (auto ok = check_cotp_cc(*cc); !ok) co_return failed(ok.error());

    if (auto sent = co_await send_s7(inner->stream, build_s7_setup_comm(inner->counter.take(), cfg.pdu_size)); !sent)
        co_return failed("S7 Setup Comm send: " + sent.error());
    auto resp = co_await read_s7_response(inner->stream);
    if (!resp) co_return failed("S7 Setup Comm recv: " + resp.error().display());
    auto pdu = parse_setup_comm_response(*resp);
    // This error is already a ProtocolError and passes through unchanged, while the steps above
    // wrap plain text as connection_failed.
    if (!pdu) co_return fail(pdu.error());
    // Later planning and size checks use the size from the reply, which can differ from the
    // requested cfg.pdu_size.
    inner->pdu_size = *pdu;
    client_log()->info("Connected to S7 PLC rack={}, slot={}, PDU size={}", cfg.rack, cfg.slot, inner->pdu_size);
    co_return std::move(inner);
}

// Without traffic a dead link (cable pulled, peer powered off) is found by TCP
// keep-alive: first probe after 4 s idle, then every 1 s, given up after 5.
void keep_alive(tcp::socket& socket) {
    // Option errors are dropped on purpose: a socket without these settings still works, it just
    // notices a dead link later.
    std::error_code ignored;
    socket.set_option(asio::socket_base::keep_alive(true), ignored);
#if defined(TCP_KEEPIDLE) && defined(TCP_KEEPINTVL) && defined(TCP_KEEPCNT)
    // With these values a silent peer is given up about 4 + 5 * 1 = 9 seconds after the last
    // traffic.
    const int idle = 4, interval = 1, count = 5;
    const auto fd = socket.native_handle();
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
#endif
}

// Takes the config by value so the coroutine frame owns it; the lambdas and negotiate() refer to
// it across suspensions. The timeout applies to resolving, connecting and setup separately, so
// with 2000 ms a failing connect can take about 6 seconds.
awaitable<Result<std::shared_ptr<S7Client>>> connect_on_strand(S7Config cfg) {
    // This is the strand from connect(). The socket is built on it, and locked() gets it back
    // later through get_executor().
    auto ex = co_await asio::this_coro::executor;
    const std::string address = cfg.host + ":" + std::to_string(cfg.port);
    auto failed = [&](std::string t) { return fail(ProtocolError::connection_failed(address + ": " + t)); };
    auto timed_out = [&](std::string step) {
        return fail(ProtocolError::timeout(timeout_text(step, cfg.timeout_ms)));
    };

    tcp::resolver resolver(ex);
    auto resolved = co_await with_deadline(resolver.async_resolve(cfg.host, std::to_string(cfg.port), kTuple),
                                           cfg.timeout_ms);
    if (!resolved) co_return timed_out("Resolve " + address);
    auto [rec, endpoints] = std::move(*resolved);
    if (rec) co_return failed(io_error_text(rec));
    // A lookup can succeed with an empty list, which async_connect would otherwise report less
    // clearly.
    if (endpoints.empty()) co_return failed("could not resolve to any address");

    tcp::socket socket(ex);
    auto connected = co_await with_deadline(asio::async_connect(socket, endpoints, kTuple), cfg.timeout_ms);
    if (!connected) co_return timed_out("Connect " + address);
    if (auto [cec, ep] = *connected; cec) co_return failed(io_error_text(cec));
    keep_alive(socket);

    auto inner = co_await with_deadline(negotiate(std::move(socket), cfg), cfg.timeout_ms);
    if (!inner) co_return timed_out("Connection setup with " + address);
    // There are two layers here: the outer one is empty when the deadline passed, the inner one
    // carries the error negotiate() returned.
    if (!*inner) co_return fail(inner->error());
    const auto pdu = (**inner)->pdu_size;
    co_return std::make_shared<S7Client>(std::move(**inner), pdu, cfg.timeout_ms);
}

}  // namespace

awaitable<Result<std::shared_ptr<S7Client>>> S7Client::connect(const S7Config& config) {
    // A strand per connection lets the client work on a multi-threaded io_context: handlers for
    // this socket do not overlap, whichever threads run them.
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    co_return co_await asio::co_spawn(strand, connect_on_strand(config), asio::use_awaitable);
}

awaitable<void> S7Client::disconnect() {
    // Waits for a running operation to finish, so the session is not taken away in the middle of
    // an exchange. A second call finds inner_ empty and does nothing.
    auto guard = co_await lock_.lock();
    if (inner_) {
        std::error_code ignored;
        // Closes the sending side first so the peer sees an orderly end. An error here means the
        // link is already gone and changes nothing.
        inner_->stream.shutdown(tcp::socket::shutdown_send, ignored);
        inner_.reset();
    }
}

// Runs body(inner) under the lock. The socket's executor is a strand, so the
// exchange and its timer never run concurrently.
template <class T, class Body>
awaitable<Result<T>> S7Client::locked(Body body) {
    // The guard lives until the coroutine ends, so operations on one client run one after another
    // and replies cannot be mixed up between them.
    auto guard = co_await lock_.lock();
    if (!inner_) co_return fail(ProtocolError::not_connected());
    auto strand = inner_->stream.get_executor();
    // The body runs on the strand, and this coroutine then resumes on the caller's own executor.
    // The reference to the Inner holds because inner_ changes only under the lock.
    auto result = co_await asio::co_spawn(strand, body(*inner_), asio::use_awaitable);
    // A stream out of step would hand later operations replies meant for others.
    // A broken one carries nothing more; later operations fail at once. Either way the link is lost.
    const bool lost = inner_->out_of_step || inner_->broken();
    // The loss was worked out above because this reset may destroy the Inner it reads.
    if (inner_->out_of_step) inner_.reset();
    // Called with the lock still held, so a handler that blocks until another operation on this
    // client completes would wait for itself. A broken link gets here again on later operations;
    // the once flag set in on_link_lost() filters the repeats.
    if (lost && lost_) lost_(result ? std::string("Connection lost") : result.error().display());
    co_return result;
}

namespace {

// What an operation calls its steps in error texts, and which member it fails with.
struct OpNames {
    std::string send_prefix, recv_prefix, timeout_step;
    bool write;
    // The write flag picks the error member: a failed send under kDelete becomes write_failed,
    // under kSzl read_failed. Timeouts do not come through here; they use timeout_step and get
    // their own member.
    ProtocolError error(std::string text) const {
        return write ? ProtocolError::write_failed(std::move(text)) : ProtocolError::read_failed(std::move(text));
    }
};
const OpNames kRead{"Send: ", "Recv: ", "Read", false};
const OpNames kWrite{"Send: ", "Recv: ", "Write", true};
const OpNames kSzl{"SZL send: ", "SZL recv: ", "SZL", false};
const OpNames kList{"List blocks send: ", "List blocks recv: ", "List blocks", false};
const OpNames kUpload{"Upload block send: ", "Upload block recv: ", "Upload block", false};
const OpNames kDelete{"Delete block send: ", "Delete block recv: ", "Delete block", true};

// A timed-out exchange leaves the stream out of step; the caller drops it.
struct TimedOut {};

}  // namespace

namespace {
using Reply = std::expected<ByteSpan, std::variant<ProtocolError, TimedOut>>;

// Sorts the outcome of an exchange into three cases: a view of the reply, a timeout, or a send or
// receive error already worded for the operation. The timeout stays a separate type so that the
// macro below can word it with the step name.
awaitable<Reply> timed_exchange(S7Client::Inner& inner, ByteSpan pdu, const OpNames& op, std::uint64_t timeout_ms) {
    auto r = co_await inner.exchange(pdu, timeout_ms);
    if (!r) {
        const auto& e = r.error();
        if (e.kind == S7Client::Inner::ExchangeError::TimedOut) co_return std::unexpected(TimedOut{});
        const bool send = e.kind == S7Client::Inner::ExchangeError::Send;
        co_return std::unexpected(op.error((send ? op.send_prefix : op.recv_prefix) + e.text));
    }
    co_return *r;
}
}  // namespace

// Each operation: build, exchange under the deadline, evaluate. A timeout drops the connection.
#define OSTRA_EXCHANGE(var, inner, pdu, op)                                                        \
    auto var##_r = co_await timed_exchange(inner, pdu, op, timeout_ms_);                           \
    if (!var##_r) {                                                                                \
        if (std::holds_alternative<TimedOut>(var##_r.error())) {                                   \
            co_return fail(ProtocolError::timeout(timeout_text(op.timeout_step, timeout_ms_)));    \
        }                                                                                          \
        co_return fail(std::get<ProtocolError>(var##_r.error()));                                  \
    }                                                                                              \
    auto& var = *var##_r;

awaitable<Result<S7Client::Values>> S7Client::read(std::vector<S7Tag> tags) {
    auto r = co_await locked<Values>([&](Inner& inner) -> awaitable<Result<Values>> {
        // One element per tag, in the order of the tags. A tag that cannot be read keeps its
        // default-constructed element, so one bad tag does not fail the whole call.
        Values values(tags.size());
        // Nothing is sent for an empty list, yet a client without a session still gets
        // not_connected, because locked() checks that first.
        if (tags.empty()) co_return values;

        // Runs one phase of units: neighbours merged into ranges, the ranges
        // packed into as few requests as the PDU allows, the answers collected.
        struct Phase {
            std::shared_ptr<const MergedPlan> plan;
            UnitAssembler got;
            std::map<std::size_t, std::optional<Bytes>> retried;  // units read again alone
            std::optional<ByteSpan> bytes(std::size_t unit) const {
                // A retried unit answers from its own result even when that is empty: its merged
                // range was refused, so got holds nothing for it.
                if (auto it = retried.find(unit); it != retried.end())
                    return it->second ? std::optional<ByteSpan>(*it->second) : std::nullopt;
                return got.bytes(plan->merged, unit);
            }
        };
        // A poll asks for the same tags again and again: their plan is made once per connection.
        auto run = [&](const std::vector<ReadUnit>& units, bool first_phase) -> awaitable<Result<Phase>> {
            std::shared_ptr<const MergedPlan> plan;
            // The units of the first phase are derived from the tags alone, so equal tags in equal
            // order mean an equal plan. The second phase depends on string lengths just read from
            // the PLC and must not use or replace this cache.
            if (first_phase && inner.planned && inner.planned_tags == tags) {
                plan = inner.planned;
            } else {
                auto made = plan_merged_reads(units, inner.pdu_size);
                if (!made) co_return fail(made.error());
                plan = std::make_shared<const MergedPlan>(std::move(*made));
                if (first_phase) {
                    inner.planned = plan;
                    inner.planned_tags = tags;
                }
            }
            // The phase shares ownership of the plan, since bytes() needs it to map a unit to its
            // range after run has returned.
            Phase phase{plan, UnitAssembler(plan->merged.ranges), {}};
            std::vector<VarItem> items;
            for (const auto& request : plan->requests) {
                items.clear();
                for (const auto& p : request) items.push_back(p.item);
                const auto pdu = build_read_var_request(inner.counter.take(), items);
                // The macro declares reply and leaves this coroutine on a failure, so the lines
                // below run only with a received PDU. It expects a timeout_ms_ in scope.
                OSTRA_EXCHANGE(reply, inner, pdu, kRead);
                auto answers = parse_read_var_response(reply, items.size());
                // A reply that cannot be parsed fails the whole read, unlike a single refused
                // item, which just leaves its range without bytes.
                if (!answers) co_return fail(answers.error());
                phase.got.accept(request, *answers);
            }
            // A refused range may hold one bad tag among good ones (a tag past the
            // end of its block): its tags are asked again one item each.
            std::vector<ReadUnit> again;
            std::vector<std::size_t> again_of;
            for (std::size_t u = 0; u < units.size(); ++u) {
                const auto range = plan->merged.slices[u].range;
                // Skips units whose range arrived, and units that span their whole range, since
                // asking again would repeat the same request. Two 4-byte tags merged into a
                // refused 8-byte range are both retried (8 is not 4); a refused range holding one
                // 4-byte tag is not.
                if (phase.got.bytes(range) || plan->merged.ranges[range].byte_length == units[u].byte_length) continue;
                again.push_back(units[u]);
                again_of.push_back(u);
            }
            if (again.empty()) co_return phase;
            // Planned without merging, so a refusal now concerns a single tag.
            auto retry = plan_reads(again, inner.pdu_size);
            if (!retry) co_return fail(retry.error());
            UnitAssembler alone(again);
            for (const auto& request : *retry) {
                items.clear();
                for (const auto& p : request) items.push_back(p.item);
                const auto pdu = build_read_var_request(inner.counter.take(), items);
                OSTRA_EXCHANGE(reply, inner, pdu, kRead);
                auto answers = parse_read_var_response(reply, items.size());
                if (!answers) co_return fail(answers.error());
                alone.accept(request, *answers);
            }
            for (std::size_t k = 0; k < again.size(); ++k) {
                auto b = alone.bytes(k);
                // Copies the bytes, because alone is destroyed when run returns while the phase
                // lives on. Index k counts within the retry list; again_of turns it back into the
                // unit's index.
                phase.retried[again_of[k]] = b ? std::optional<Bytes>(Bytes(b->begin(), b->end())) : std::nullopt;
            }
            co_return phase;
        };

        // Strings are read in two steps: the header says how many characters follow.
        std::vector<ReadUnit> first;
        first.reserve(tags.size());
        // Adds exactly one unit per tag, so unit i belongs to tag i and got->bytes(i) below needs
        // no lookup table.
        for (const auto& t : tags)
            first.push_back(t.data_type == S7DataType::String ? byte_unit(t, t.byte_offset, 2)
                            : t.data_type == S7DataType::Bool ? byte_unit(t, t.byte_offset, 1)  // the byte holding the bit
                                                              : value_unit(t));
        auto got = co_await run(first, true);
        if (!got) co_return fail(got.error());

        std::vector<ReadUnit> chars;
        std::vector<std::size_t> chars_of;
        for (std::size_t i = 0; i < tags.size(); ++i) {
            const auto& t = tags[i];
            const auto bytes = got->bytes(i);
            if (!bytes) continue;
            if (t.data_type != S7DataType::String) {
                // A bit is read as the byte that holds it.
                values[i] = decode_value(*bytes, t.data_type, t.bit);
                continue;
            }
            // An S7 string starts with its maximum length in byte 0 and its current length in byte
            // 1; the characters begin at byte 2.
            const std::uint8_t length = (*bytes)[1];
            if (length == 0) {
                // An empty string is complete already, and a unit of zero bytes must not enter the
                // second phase.
                values[i] = S7Value::string("");
                continue;
            }
            // Keeps the 16-bit offset below from wrapping and the characters within the
            // addressable range. Offset 65400 with length 200 gives 65602, so that tag is left
            // without a value.
            if (std::uint32_t(t.byte_offset) + 2 + length > 65535) continue;
            chars.push_back(byte_unit(t, static_cast<std::uint16_t>(t.byte_offset + 2), length));
            chars_of.push_back(i);
        }
        if (!chars.empty()) {
            auto text = co_await run(chars, false);
            if (!text) co_return fail(text.error());
            // Here unit k belongs to tag chars_of[k], as only non-empty strings took part.
            // Characters that were refused leave the value unset.
            for (std::size_t k = 0; k < chars_of.size(); ++k)
                if (auto b = text->bytes(k)) values[chars_of[k]] = S7Value::string(utf8::decode_lossy(*b));
        }
        co_return values;
    });
    co_return r;
}

namespace {
// The request item and data for a value, chosen by the value's own member.
std::pair<VarItem, WriteData> write_parts(const S7Tag& tag, const S7Value& value) {
    // Address and area come from the tag, but type and encoding come from the value, so a value of
    // another type than the tag's is written in the value's own form.
    VarItem item{tag.area, tag.db_number, tag.bit_address(), value.type().transport_size(), 1};
    WriteData data;
    switch (value.type()) {
        case S7DataType::Bool:
            // A bit has separate transport codes in the request item and in the data head, so both
            // are set here. The data is one whole byte, 1 or 0.
            item.transport = kItemTsBool;
            data.transport = kTsBit;
            data.bytes = {std::uint8_t(std::get<bool>(value.v) ? 1 : 0)};
            break;
        case S7DataType::Real:
            data.transport = kTsReal;
            data.bytes = encode_value(value, 0);
            break;
        default:
            data.transport = kTsByteWordDword;
            data.bytes = encode_value(value, 0);
            break;
    }
    return {item, data};
}

// Adds up the full request, not just the value; a request exactly as large as the PDU size still
// passes. Writes are not split, so a larger value is refused before it is sent.
std::optional<ProtocolError> check_write_fits(std::size_t value_bytes, std::uint16_t pdu_size) {
    const std::size_t request = 12 + kRequestItemSize + kDataItemHead + value_bytes;
    if (request <= pdu_size) return std::nullopt;
    return ProtocolError::write_failed("value of " + std::to_string(value_bytes) +
                                       " bytes does not fit the negotiated PDU size of " + std::to_string(pdu_size) +
                                       " bytes");
}
}  // namespace

// Tag and value are taken by value so they live in this frame while the body, which captures them
// by reference, is suspended.
awaitable<Result<void>> S7Client::write(S7Tag tag, S7Value value) {
    auto r = co_await locked<std::monostate>([&](Inner& inner) -> awaitable<Result<std::monostate>> {
        if (value.type() != S7DataType::String) {
            auto [item, data] = write_parts(tag, value);
            if (auto e = check_write_fits(data.bytes.size(), inner.pdu_size)) co_return fail(*e);
            const auto pdu = build_write_var_request(inner.counter.take(), item, data);
            OSTRA_EXCHANGE(reply, inner, pdu, kWrite);
            if (auto ok = parse_write_var_response(reply); !ok) co_return fail(ok.error());
            co_return std::monostate{};
        }
        // A string keeps its maximum length: read it, then write only length and characters.
        const auto& text = std::get<std::string>(value.v);
        if (text.size() > 254)
            co_return fail(ProtocolError::write_failed("text of " + std::to_string(text.size()) +
                                                       " bytes is longer than an S7 string can hold (254)"));
        // The extra byte is the current-length byte sent ahead of the characters. Checking here
        // saves the header read for a text that could not be written anyway.
        if (auto e = check_write_fits(text.size() + 1, inner.pdu_size)) co_return fail(*e);
        const VarItem header{tag.area, tag.db_number, std::uint32_t(tag.byte_offset) * 8, kItemTsByte, 2};
        const auto read_pdu = build_read_var_request(inner.counter.take(), std::span(&header, 1));
        // The header is read under kWrite, so a failure in this step reaches the caller as a write
        // error.
        OSTRA_EXCHANGE(head_reply, inner, read_pdu, kWrite);
        auto head = parse_read_var_response(head_reply, 1);
        if (!head) co_return fail(ProtocolError::write_failed("string header: " + head.error().text()));
        const auto& item = head->front();
        if (!item.ok())
            co_return fail(ProtocolError::write_failed("string header: item error " + hex2(item.return_code) + " (" +
                                                       item_error_meaning(item.return_code) + ")"));
        if (item.bytes.size() < 2) co_return fail(ProtocolError::write_failed("string header: short answer"));
        // The limit comes from the PLC's own header byte. Writing past it would overwrite whatever
        // follows the string in the block.
        const std::size_t max_length = item.bytes[0];
        if (text.size() > max_length)
            co_return fail(ProtocolError::write_failed("text of " + std::to_string(text.size()) +
                                                       " bytes is longer than the string's maximum length " +
                                                       std::to_string(max_length)));
        // Starts one byte into the string to leave the maximum length untouched. For "abc" at byte
        // offset 10 the header is read from bit address 80, and the body goes to bit address 88
        // with 4 bytes: 3, a, b, c.
        const VarItem body{tag.area, tag.db_number, (std::uint32_t(tag.byte_offset) + 1) * 8, kItemTsByte,
                           static_cast<std::uint16_t>(text.size() + 1)};
        WriteData data{kTsByteWordDword, Bytes(text.size() + 1)};
        // The cast cannot cut the value off, as texts above 254 bytes were refused earlier.
        data.bytes[0] = static_cast<std::uint8_t>(text.size());
        std::copy(text.begin(), text.end(), data.bytes.begin() + 1);
        const auto pdu = build_write_var_request(inner.counter.take(), body, data);
        OSTRA_EXCHANGE(reply, inner, pdu, kWrite);
        if (auto ok = parse_write_var_response(reply); !ok) co_return fail(ok.error());
        co_return std::monostate{};
    });
    // The body returns std::monostate because locked() is written for a result with a value; it is
    // dropped here for the void result.
    if (!r) co_return fail(r.error());
    co_return Result<void>{};
}

namespace {
// The last parameter carries the member's name because OSTRA_EXCHANGE refers to timeout_ms_ and
// this is a free function. A parse error by itself does not drop the session; locked() looks only
// at the state of the link.
template <class T, class Parse>
awaitable<Result<T>> simple_exchange(S7Client::Inner& inner, Bytes pdu, const OpNames& op, std::uint64_t timeout_ms_,
                                     Parse parse) {
    OSTRA_EXCHANGE(reply, inner, pdu, op);
    co_return parse(ByteSpan(reply));
}
}  // namespace

// The build expression is expanded inside the body, so the request number is taken under the lock
// and numbers follow the sending order. A comma outside parentheses in an argument would split it,
// which matters when passing a lambda as parse.
#define OSTRA_SIMPLE_OP(T, op, build, parse)                                                               \
    auto r = co_await locked<T>([&](Inner& inner) -> awaitable<Result<T>> {                                \
        co_return co_await simple_exchange<T>(inner, build, op, timeout_ms_, parse);                       \
    });                                                                                                    \
    co_return r;

awaitable<Result<CpuInfo>> S7Client::read_cpu_info() {
    // Parsing takes two steps: the SZL reply is checked and unwrapped first, then its data is
    // decoded. An error from either step is returned as it is.
    OSTRA_SIMPLE_OP(CpuInfo, kSzl, build_szl_request(inner.counter.take(), kSzlModuleId, 0), [](ByteSpan p) -> Result<CpuInfo> {
        auto data = parse_szl_response(p);
        if (!data) return fail(data.error());
        return parse_cpu_info(*data);
    })
}

awaitable<Result<PlcMode>> S7Client::read_plc_mode() {
    OSTRA_SIMPLE_OP(PlcMode, kSzl, build_szl_request(inner.counter.take(), kSzlCpuMode, 0), [](ByteSpan p) -> Result<PlcMode> {
        auto data = parse_szl_response(p);
        if (!data) return fail(data.error());
        return parse_plc_mode(*data);
    })
}

awaitable<Result<DiagBuffer>> S7Client::read_diag_buffer() {
    OSTRA_SIMPLE_OP(DiagBuffer, kSzl, build_szl_request(inner.counter.take(), kSzlDiagBuffer, 0),
                    [](ByteSpan p) -> Result<DiagBuffer> {
                        auto data = parse_szl_response(p);
                        if (!data) return fail(data.error());
                        return parse_diag_buffer(*data);
                    })
}

awaitable<Result<std::vector<BlockListEntry>>> S7Client::list_blocks() {
    using List = std::vector<BlockListEntry>;
    // The parser already takes a reply view and returns the final result, so it is passed directly
    // without a lambda.
    OSTRA_SIMPLE_OP(List, kList, build_block_list_request(inner.counter.take()), parse_block_list_response)
}

awaitable<Result<std::vector<std::uint8_t>>> S7Client::upload_block(BlockType type, std::uint16_t number) {
    OSTRA_SIMPLE_OP(Bytes, kUpload, build_upload_request(inner.counter.take(), type, number), parse_upload_response)
}

awaitable<Result<void>> S7Client::delete_block(BlockType type, std::uint16_t number) {
    // Written out instead of using OSTRA_SIMPLE_OP because the macro returns the result of
    // locked() unchanged, while this one must be turned into a void result. Send and receive
    // failures come back as write_failed through kDelete.
    auto r = co_await locked<std::monostate>([&](Inner& inner) -> awaitable<Result<std::monostate>> {
        co_return co_await simple_exchange<std::monostate>(
            inner, build_delete_request(inner.counter.take(), type, number), kDelete, timeout_ms_,
            [](ByteSpan p) -> Result<std::monostate> {
                if (auto ok = parse_delete_response(p); !ok) return fail(ok.error());
                return std::monostate{};
            });
    });
    if (!r) co_return fail(r.error());
    co_return Result<void>{};
}

}  // namespace ostra::s7
