#include "ostra/s7/client.hpp"

#include <atomic>
#include <map>

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/connect.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <spdlog/spdlog.h>

#include "ostra/platform/tcp_keep_alive.hpp"

#include "client/client_locked.hpp"
#include "client/operation.hpp"
#include "client/connection.hpp"
#include "client/deadline.hpp"
#include "client/resolve.hpp"
#include "client/handshake.hpp"
#include "client/read_plan.hpp"
#include "wire/szl.hpp"
#include "io/transport.hpp"
#include "ostra/s7/utf8.hpp"
#include "wire/var_items.hpp"

namespace ostra::s7 {

using namespace wire;
using asio::awaitable;
using asio::ip::tcp;
using protocol::fail;

namespace {
// Delivers the error code as part of the result instead of throwing it, so open_tcp can turn a
// failed connect into a ProtocolError.
constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);

// The lookup runs on the first call only. Registering a name that is already taken throws in
// spdlog, so a logger the application registered earlier under this name is used as it is.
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

}  // namespace

S7Client::S7Client(std::shared_ptr<Inner> inner, std::uint16_t pdu_size, std::uint64_t timeout_ms, CodePage code_page)
    : inner_(std::move(inner)), pdu_size_(pdu_size), timeout_ms_(timeout_ms), code_page_(code_page) {}
S7Client::~S7Client() = default;

// Tells only whether the client still holds its connection object. It does not probe the link, so
// a dead peer can go unnoticed here.
bool S7Client::connected() const { return inner_ != nullptr; }

// Without a connection the handler is merely stored. Otherwise it is wrapped in a one-shot guard
// and given to the idle watch as well. Each call makes a new guard, so a handler set later can
// fire even if an earlier one already has.
void S7Client::on_link_lost(std::function<void(ProtocolError)> handler) {
    lost_ = handler;
    if (!inner_) return;
    // The idle watch reports through the same handler, at most once overall.
    auto once = std::make_shared<std::atomic<bool>>(false);
    // Copies of this function share one flag through the pointer. The copy kept in lost_ and the
    // one given to the idle watch therefore silence each other: exchange returns the old value, so
    // only the first caller sees false.
    lost_ = [handler, once](ProtocolError reason) {
        if (!once->exchange(true)) handler(std::move(reason));
    };
    // The fields of Inner are set on the socket's own executor, the strand made in connect, and
    // not on the caller's thread. The captured pointer keeps Inner alive if disconnect runs before
    // this does.
    asio::post(inner_->stream.get_executor(), [inner = inner_, lost = lost_] {
        inner->on_idle_loss = lost;
        inner->watch_idle();
    });
}

namespace {

ProtocolError timed_out(const S7Config& cfg, std::string step) {
    return {protocol::Cause::Timeout, step + ": no answer within " + std::to_string(cfg.timeout_ms) + " ms"};
}

// Without traffic a dead link (cable pulled, peer powered off) is found by TCP
// keep-alive: first probe after 4 s idle, then every 1 s, given up after 5.
void keep_alive(tcp::socket& socket) {
    // A keep-alive option that cannot be set does not fail the connect. With the values below a
    // silent link is given up after about 4 + 5 × 1 = 9 seconds.
    std::error_code ignored;
    socket.set_option(asio::socket_base::keep_alive(true), ignored);
    ostra::platform::tune_keep_alive(static_cast<std::uintptr_t>(socket.native_handle()), std::chrono::seconds(4),
                                     std::chrono::seconds(1), 5);
}

awaitable<Result<std::shared_ptr<S7Client::Inner>>> cotp_exchange(tcp::socket stream, const S7Config& cfg,
                                                                   const TsapPair& pair) {
    auto inner = std::make_shared<S7Client::Inner>(std::move(stream));
    inner->rack = cfg.rack;
    inner->slot = cfg.slot;
    inner->tsaps = pair;
    const auto refused = [&] {
        return ProtocolError(protocol::Cause::SetupRefused, "the PLC refused the connection for " +
                                                                tsap_setting_text(cfg, pair));
    };
    if (cfg.capture) inner->start_capture(cfg.capture);
    const auto cr = build_cotp_cr(pair.local, pair.remote);
    if (auto sent = co_await send_frame(inner->stream, cr); !sent) co_return fail(sent.error());
    inner->captured_send(cr);
    auto cc = co_await read_cotp_cc(inner->reader(), inner->stream);
    if (!cc) {
        // A PLC that does not accept the TSAPs often just closes.
        if (cc.error().cause() == protocol::Cause::Closed) co_return fail(refused());
        // The first answer is no TPKT: something else (a web or SSH server) holds the port.
        if (cc.error().cause() == protocol::Cause::NotS7)
            co_return fail(ProtocolError(protocol::Cause::NotS7, "this is not an S7 PLC: " + cc.error().text() +
                                                                     "; S7 PLCs listen on port 102"));
        co_return fail(cc.error());
    }
    if (is_cotp_disconnect(*cc)) {
        // Congestion (reason 1, or 0x81 at connect time): the TSAPs were taken, but every
        // connection resource of their kind is in use. A wrong rack or slot is no reason to look at.
        const auto reason = cotp_disconnect_reason(*cc);
        if (reason == kDrCongestion || reason == kDrCongestionAtConnect)
            co_return fail(ProtocolError(protocol::Cause::PlcRefused,
                                         "the PLC has no connection resources free (it answered the connection request "
                                         "with \"congestion\"): close another of its connections, or use another "
                                         "connection type"));
        co_return fail(refused());
    }
    // Not a refusal of the TSAPs: the peer answered in a way no PLC does, so rack and slot are no help.
    if (auto ok = check_cotp_cc(*cc); !ok) co_return fail(ProtocolError::protocol(ok.error()));
    co_return inner;
}

// Proposes cfg.pdu_size but keeps the size from the PLC's answer. Reads and writes are measured
// against that stored value, not against the configured one.
awaitable<Result<std::uint16_t>> setup_exchange(S7Client::Inner& inner, const S7Config& cfg) {
    const auto setup = build_s7_setup_comm(inner.counter.take(), cfg.pdu_size);
    if (auto sent = co_await send_s7(inner.stream, setup); !sent) co_return fail(sent.error());
    inner.captured_send(wrap_s7(setup));
    auto resp = co_await read_s7_response(inner.reader(), inner.stream);
    if (!resp) co_return fail(resp.error());
    auto pdu = parse_setup_comm_response(*resp);
    if (!pdu) co_return fail(pdu.error());
    inner.pdu_size = *pdu;
    co_return *pdu;
}

}  // namespace

// Lists the TSAP pairs to try, in order. An explicit remote TSAP wins and gives a single pair;
// next come the pairs of the configured family; without either, or with a family that has no
// pairs, rack and slot decide. The result is never empty.
std::vector<TsapPair> tsap_candidates(const S7Config& cfg) {
    const Tsap default_local{0x01, 0x00};
    // A configured local TSAP replaces the local half of whichever pair is chosen, including each
    // pair of a family.
    const auto local = [&](const Tsap& preset) { return !cfg.local_tsap.empty() ? cfg.local_tsap : preset; };
    if (!cfg.remote_tsap.empty()) return {{local(default_local), cfg.remote_tsap}};
    if (cfg.family) {
        const auto& preset = family_preset(*cfg.family);
        if (!preset.pairs.empty()) {
            std::vector<TsapPair> pairs;
            for (const auto& p : preset.pairs) pairs.push_back({local(p.local), p.remote});
            return pairs;
        }
    }
    return {{local(default_local), rack_slot_tsap(cfg.connection_type, cfg.rack, cfg.slot)}};
}

// Names the setting the user can correct. The rack and slot wording also appears when a family's
// pair happens to equal the TSAP derived from rack and slot, which is why that text mentions the
// family too.
std::string tsap_setting_text(const S7Config& cfg, const TsapPair& pair) {
    const bool by_rack_slot = cfg.remote_tsap.empty() && pair.remote == rack_slot_tsap(cfg.connection_type, cfg.rack, cfg.slot);
    if (by_rack_slot)
        return "rack " + std::to_string(cfg.rack) + ", slot " + std::to_string(cfg.slot) + " (TSAP " +
               tsap_text(pair.remote) + "): check rack and slot or the family's TSAPs";
    return "local TSAP " + tsap_text(pair.local) + ", remote TSAP " + tsap_text(pair.remote) +
           ": check the TSAPs or the family";
}

awaitable<Result<tcp::socket>> open_tcp(const S7Config& cfg) {
    auto ex = co_await asio::this_coro::executor;
    auto lookup = resolve_host(cfg.host, cfg.port, step_ms(cfg));
    auto endpoints = co_await std::move(lookup);
    if (!endpoints) {
        if (endpoints.error().kind == ResolveError::TimedOut) co_return fail(timed_out(cfg, "name lookup"));
        co_return fail(ProtocolError(protocol::Cause::NameLookup, endpoints.error().text));
    }
    if (endpoints->empty())
        co_return fail(ProtocolError(protocol::Cause::NameLookup, "could not resolve to any address"));
    tcp::socket socket(ex);
    auto connected = co_await with_deadline(asio::async_connect(socket, *endpoints, kTuple), step_ms(cfg));
    if (!connected) co_return fail(timed_out(cfg, "TCP connect"));
    if (auto [cec, ep] = *connected; cec) co_return fail(io_failure(cec));
    keep_alive(socket);
    co_return std::move(socket);
}

awaitable<Result<std::shared_ptr<S7Client::Inner>>> open_cotp(tcp::socket socket, const S7Config& cfg,
                                                             const TsapPair& pair) {
    // Made apart from the co_await: g++ 12 mishandles arguments built inside an awaited call.
    auto exchange = cotp_exchange(std::move(socket), cfg, pair);
    auto inner = co_await with_deadline(std::move(exchange), step_ms(cfg));
    if (!inner) co_return fail(timed_out(cfg, "COTP connection"));
    co_return std::move(*inner);
}

awaitable<Result<std::uint16_t>> setup_s7(S7Client::Inner& inner, const S7Config& cfg) {
    auto pdu = co_await with_deadline(setup_exchange(inner, cfg), step_ms(cfg));
    if (!pdu) co_return fail(timed_out(cfg, "S7 set-up"));
    co_return *pdu;
}

std::shared_ptr<S7Client> client_over(std::shared_ptr<S7Client::Inner> inner, const S7Config& cfg) {
    const auto pdu = inner->pdu_size;
    return std::make_shared<S7Client>(std::move(inner), pdu, cfg.timeout_ms, cfg.code_page);
}

// The reference points into the connection object and must not be kept past disconnect. Without a
// connection an empty pair is returned.
const TsapPair& S7Client::tsaps() const {
    static const TsapPair kNone;
    return inner_ ? inner_->tsaps : kNone;
}

namespace {

awaitable<Result<std::shared_ptr<S7Client>>> connect_on_strand(S7Config cfg) {
    const std::string address = cfg.host + ":" + std::to_string(cfg.port);
    // Every text names the address once: "Connection failed: 10.0.0.5:102: ...".
    auto failed = [&](const ProtocolError& e) {
        return fail(ProtocolError(e.cause(), address + ": " + e.text(), e.code()).in(kOpConnect.name));
    };
    const auto pairs = tsap_candidates(cfg);
    std::optional<ProtocolError> refused;
    for (const auto& pair : pairs) {
        auto socket = co_await open_tcp(cfg);
        if (!socket) co_return failed(socket.error());
        auto cotp = open_cotp(std::move(*socket), cfg, pair);
        auto inner = co_await std::move(cotp);
        if (!inner) {
            // A family with several TSAP pairs in use: the next pair may be the PLC's.
            if (inner.error().cause() == protocol::Cause::SetupRefused) {
                refused = inner.error();
                continue;
            }
            co_return failed(inner.error());
        }
        auto pdu = co_await setup_s7(**inner, cfg);
        if (!pdu) co_return failed(pdu.error());
        client_log()->info("Connected to S7 PLC {} (TSAP {} to {}), PDU size={}", address, tsap_text(pair.local),
                           tsap_text(pair.remote), *pdu);
        auto client = client_over(std::move(*inner), cfg);
        client->end_by(cfg.deadline);
        if (!cfg.password.empty()) {
            // Refused, the connection is of no use for what the password was to allow.
            auto giving = client->set_password(cfg.password);
            if (auto given = co_await std::move(giving); !given) {
                co_await client->disconnect();
                co_return failed(given.error());
            }
        }
        co_return client;
    }
    if (pairs.size() > 1 && cfg.family)
        co_return failed(ProtocolError(protocol::Cause::SetupRefused,
                                       "the PLC refused every TSAP pair of " +
                                           std::string(family_preset(*cfg.family).label) +
                                           ": check the TSAPs configured in the PLC"));
    co_return failed(refused.value_or(ProtocolError(protocol::Cause::SetupRefused, "no TSAP pair to try")));
}

}  // namespace

// The socket is created inside the spawned coroutine and so inherits the strand, which keeps its
// handlers from running at the same time on a multi-threaded context. The caller resumes on its
// own executor.
awaitable<Result<std::shared_ptr<S7Client>>> S7Client::connect(const S7Config& config) {
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    // The copy of config is made apart from the co_await: g++ 12 mishandles arguments built inside an awaited call.
    auto connecting = connect_on_strand(config);
    co_return co_await asio::co_spawn(strand, std::move(connecting), asio::use_awaitable);
}

// Takes the lock first, so an operation that holds it finishes before the connection goes.
// Shutdown errors are ignored because the link may already be dead. A second call finds inner_
// empty and does nothing.
awaitable<void> S7Client::disconnect() {
    auto guard = co_await lock_.lock();
    if (inner_) {
        std::error_code ignored;
        inner_->stream.shutdown(tcp::socket::shutdown_send, ignored);
        inner_.reset();
    }
}


namespace {
// A value the bytes hold, or why they hold none.
void keep(S7Client::ReadItem& item, std::expected<S7Value, std::string> decoded) {
    if (decoded) item.value = std::move(*decoded);
    else item.error = std::move(decoded.error());
}

// Sends the requests one after another and hands each answer to the assembler.
awaitable<Result<void>> send_reads(S7Client::Inner& inner, const std::vector<PlannedRequest>& requests,
                                   UnitAssembler& into, std::uint64_t timeout_ms) {
    std::vector<VarItem> items;
    for (const auto& request : requests) {
        items.clear();
        for (const auto& p : request) items.push_back(p.item);
        const auto pdu = build_read_var_request(inner.counter.take(), items);
        auto reply = co_await inner.exchange(pdu, timeout_ms);
        // Only a failed exchange or an unreadable answer stops the run. A refusal of single items
        // is passed to the assembler, so the other items keep their bytes.
        if (!reply) co_return fail(reply.error());
        auto answers = parse_read_var_response(*reply, items.size());
        if (!answers) co_return fail(answers.error());
        into.accept(request, *answers);
    }
    co_return Result<void>{};
}
}  // namespace

// Returns one value per tag, in tag order, and drops the error texts. A tag that could not be read
// keeps the value a fresh ReadItem has; callers that need the reason use read_items.
awaitable<Result<S7Client::Values>> S7Client::read(std::vector<S7Tag> tags) {
    auto op = read_items(std::move(tags));
    auto items = co_await std::move(op);
    if (!items) co_return fail(items.error());
    Values values;
    values.reserve(items->size());
    for (auto& item : *items) values.push_back(std::move(item.value));
    co_return values;
}

awaitable<Result<std::vector<S7Client::ReadItem>>> S7Client::read_items(std::vector<S7Tag> tags) {
    using Items = std::vector<ReadItem>;
    auto r = co_await locked<Items>([&](Inner& inner) -> awaitable<Result<Items>> {
        Items values(tags.size());
        if (tags.empty()) co_return values;

        // Runs one phase of units: neighbours merged into ranges, the ranges
        // packed into as few requests as the PDU allows, the answers collected.
        struct Retried {
            std::optional<Bytes> bytes;
            std::string failure;
        };
        struct Phase {
            std::shared_ptr<const MergedPlan> plan;
            UnitAssembler got;
            std::map<std::size_t, Retried> retried;  // units read again alone
            std::optional<ByteSpan> bytes(std::size_t unit) const {
                if (auto it = retried.find(unit); it != retried.end())
                    return it->second.bytes ? std::optional<ByteSpan>(*it->second.bytes) : std::nullopt;
                return got.bytes(plan->merged, unit);
            }
            std::string failure(std::size_t unit) const {
                if (auto it = retried.find(unit); it != retried.end()) return it->second.failure;
                return got.failure(plan->merged.slices[unit].range);
            }
            // The unit's bytes and the `extra` that follow it, where its range read them along.
            std::optional<ByteSpan> with_following(std::size_t unit, std::size_t extra) const {
                if (retried.contains(unit)) return std::nullopt;
                const auto& slice = plan->merged.slices[unit];
                const auto range = got.bytes(slice.range);
                if (!range || slice.offset + slice.length + extra > range->size()) return std::nullopt;
                return range->subspan(slice.offset, slice.length + extra);
            }
        };
        // A poll asks for the same tags again and again: their plan is made once per connection.
        auto run = [&](const std::vector<ReadUnit>& units, bool first_phase) -> awaitable<Result<Phase>> {
            std::shared_ptr<const MergedPlan> plan;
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
            Phase phase{plan, UnitAssembler(plan->merged.ranges), {}};
            if (auto sent = co_await send_reads(inner, plan->requests, phase.got, timeout_ms_); !sent)
                co_return fail(sent.error());
            // A refused range may hold one bad tag among good ones (a tag past the
            // end of its block): its tags are asked again one item each.
            std::vector<ReadUnit> again;
            std::vector<std::size_t> again_of;
            for (std::size_t u = 0; u < units.size(); ++u) {
                const auto range = plan->merged.slices[u].range;
                if (phase.got.bytes(range) || plan->merged.ranges[range].byte_length == units[u].byte_length) continue;
                again.push_back(units[u]);
                again_of.push_back(u);
            }
            if (again.empty()) co_return phase;
            auto retry = plan_reads(again, inner.pdu_size);
            if (!retry) co_return fail(retry.error());
            UnitAssembler alone(again);
            if (auto sent = co_await send_reads(inner, *retry, alone, timeout_ms_); !sent) co_return fail(sent.error());
            for (std::size_t k = 0; k < again.size(); ++k) {
                auto b = alone.bytes(k);
                phase.retried[again_of[k]] =
                    Retried{b ? std::optional<Bytes>(Bytes(b->begin(), b->end())) : std::nullopt, alone.failure(k)};
            }
            co_return phase;
        };

        // Strings are read in two steps: the header says how many characters follow.
        std::vector<ReadUnit> first;
        first.reserve(tags.size());
        for (const auto& t : tags)
            first.push_back(t.data_type.is_text() ? byte_unit(t, t.byte_offset, t.data_type.element_size())
                            : t.data_type == S7DataType::Bool ? byte_unit(t, t.byte_offset, 1)  // the byte holding the bit
                                                              : value_unit(t));
        auto got = co_await run(first, true);
        if (!got) co_return fail(got.error());

        std::vector<ReadUnit> chars;
        std::vector<std::size_t> chars_of;
        for (std::size_t i = 0; i < tags.size(); ++i) {
            const auto& t = tags[i];
            const auto bytes = got->bytes(i);
            if (!bytes) {
                values[i].error = got->failure(i);
                continue;
            }
            if (!t.data_type.is_text()) {
                // A bit is read as the byte that holds it.
                keep(values[i], decode_value(*bytes, t.data_type, t.bit, code_page_));
                continue;
            }
            const std::size_t head = t.data_type.element_size();
            const std::size_t length = t.data_type == S7DataType::String ? (*bytes)[1] : 2 * std::size_t(be16(*bytes, 2));
            if (length == 0) {
                keep(values[i], decode_value(*bytes, t.data_type, 0, code_page_));
                continue;
            }
            if (std::uint32_t(t.byte_offset) + head + length > 65535) {
                values[i].error = "the string's characters lie beyond the addressable range";
                continue;
            }
            // A string whose characters its range read along needs no second request.
            if (const auto whole = got->with_following(i, length)) {
                keep(values[i], decode_value(*whole, t.data_type, 0));
                continue;
            }
            chars.push_back(byte_unit(t, static_cast<std::uint16_t>(t.byte_offset + head), length));
            chars_of.push_back(i);
        }
        if (!chars.empty()) {
            auto text = co_await run(chars, false);
            if (!text) co_return fail(text.error());
            for (std::size_t k = 0; k < chars_of.size(); ++k) {
                const auto b = text->bytes(k);
                if (!b) {
                    values[chars_of[k]].error = text->failure(k);
                    continue;
                }
                const auto head = got->bytes(chars_of[k]);
                Bytes whole(head->begin(), head->end());
                whole.insert(whole.end(), b->begin(), b->end());
                keep(values[chars_of[k]], decode_value(whole, tags[chars_of[k]].data_type, 0, code_page_));
            }
        }
        co_return values;
    });
    co_return named(std::move(r), kOpRead);
}

namespace {
// The request item and data for a value, chosen by the value's type; a value the type cannot
// hold exactly is refused before anything is sent.
std::expected<std::pair<VarItem, WriteData>, std::string> write_parts(const S7Tag& tag, const S7Value& value,
                                                                    CodePage code_page) {
    const S7DataType type = value.type();
    VarItem item{tag.area, tag.db_number, tag.bit_address(), type.transport_size(), type.item_units()};
    WriteData data;
    switch (type) {
        case S7DataType::Bool:
            item.transport = kItemTsBool;
            data.transport = kTsBit;
            data.bytes = {std::uint8_t(std::get<bool>(value.v) ? 1 : 0)};
            return std::pair{item, data};
        case S7DataType::Real: data.transport = kTsReal; break;
        // Timer and counter words travel as octets, their length in bytes.
        case S7DataType::Timer:
        case S7DataType::Counter: data.transport = kTsOctetString; break;
        default: data.transport = kTsByteWordDword; break;
    }
    auto bytes = encode_value(value, 0, 1, code_page);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    data.bytes = std::move(*bytes);
    return std::pair{item, data};
}

// The most value bytes one write request carries at this PDU size.
std::size_t write_room(std::uint16_t pdu_size) {
    const std::size_t overhead = 12 + kRequestItemSize + kDataItemHead;
    // Returns 0 instead of letting the unsigned subtraction wrap. The string path of write divides
    // by this value and has to rule out 0 first.
    return pdu_size > overhead ? pdu_size - overhead : 0;
}

// Returns nothing when the request fits, and a request exactly as long as the PDU still does.
std::optional<ProtocolError> check_write_fits(std::size_t value_bytes, std::uint16_t pdu_size) {
    const std::size_t request = 12 + kRequestItemSize + kDataItemHead + value_bytes;
    if (request <= pdu_size) return std::nullopt;
    return ProtocolError::bad_input("value of " + std::to_string(value_bytes) +
                                       " bytes does not fit the negotiated PDU size of " + std::to_string(pdu_size) +
                                       " bytes");
}
}  // namespace

awaitable<Result<void>> S7Client::write(S7Tag tag, S7Value value) {
    auto r = co_await locked<std::monostate>([&](Inner& inner) -> awaitable<Result<std::monostate>> {
        if (!value.type().is_text()) {
            auto parts = write_parts(tag, value, code_page_);
            if (!parts) co_return fail(ProtocolError::bad_input(parts.error()));
            auto& [item, data] = *parts;
            if (auto e = check_write_fits(data.bytes.size(), inner.pdu_size)) co_return fail(*e);
            const auto pdu = build_write_var_request(inner.counter.take(), item, data);
            auto reply = co_await inner.exchange(pdu, timeout_ms_);
            if (!reply) co_return fail(reply.error());
            if (auto ok = parse_write_var_response(*reply); !ok) co_return fail(ok.error().at_area(area_code(tag.area)));
            co_return std::monostate{};
        }
        // A string keeps its maximum length: read it, then write only length and characters.
        const bool wide = value.type() == S7DataType::WString;
        const std::size_t head_size = value.type().element_size();
        // The encoded string: header, then the characters; the capacity in it is not written.
        auto encoding = encode_value(value, 0, 1, code_page_);
        if (!encoding) co_return fail(ProtocolError::bad_input(encoding.error()));
        const Bytes& encoded = *encoding;
        // One byte per String character in the code page; WString counts its UTF-16 units.
        const std::size_t chars = wide ? be16(encoded, 2) : encoded[1];
        const std::string unit = " characters";
        const std::size_t limit = wide ? 16382 : 254;
        if (chars > limit)
            co_return fail(ProtocolError::bad_input("text of " + std::to_string(chars) + unit +
                                                       " is longer than an S7 " + std::string(value.type().name()) +
                                                       " can hold (" + std::to_string(limit) + ")"));
        const std::size_t body_size = encoded.size() - head_size / 2;
        if (write_room(inner.pdu_size) == 0) co_return fail(*check_write_fits(body_size, inner.pdu_size));
        const VarItem header{tag.area, tag.db_number, std::uint32_t(tag.byte_offset) * 8, kItemTsByte,
                             static_cast<std::uint16_t>(head_size)};
        const auto read_pdu = build_read_var_request(inner.counter.take(), std::span(&header, 1));
        auto head_reply = co_await inner.exchange(read_pdu, timeout_ms_);
        if (!head_reply) co_return fail(head_reply.error());
        auto head = parse_read_var_response(*head_reply, 1);
        if (!head) co_return fail(head.error());
        const auto& item = head->front();
        if (!item.ok())
            co_return fail(ProtocolError(item_error_cause(item.return_code),
                                         "string header: " + item_error_text(item.return_code), item.return_code)
                               .at_area(area_code(tag.area)));
        if (item.bytes.size() < head_size) co_return fail(ProtocolError::protocol("string header: short answer"));
        const std::size_t max_length = wide ? be16(item.bytes, 0) : item.bytes[0];
        if (chars > max_length)
            co_return fail(ProtocolError::bad_input("text of " + std::to_string(chars) + unit +
                                                       " is longer than the string's maximum length " +
                                                       std::to_string(max_length)));
        // Length and characters, in as many requests as the PDU needs. The piece
        // holding the length goes last, so a reader never sees the new length over old characters.
        const ByteSpan body(encoded.data() + head_size / 2, body_size);
        const std::size_t room = write_room(inner.pdu_size);
        const std::size_t pieces = (body_size + room - 1) / room;
        for (std::size_t k = pieces; k-- > 0;) {
            const std::size_t at = k * room, length = std::min(room, body_size - at);
            const VarItem item{tag.area, tag.db_number, std::uint32_t(tag.byte_offset + head_size / 2 + at) * 8,
                               kItemTsByte, static_cast<std::uint16_t>(length)};
            WriteData data{kTsByteWordDword, Bytes(body.begin() + std::ptrdiff_t(at), body.begin() + std::ptrdiff_t(at + length))};
            const auto pdu = build_write_var_request(inner.counter.take(), item, data);
            auto reply = co_await inner.exchange(pdu, timeout_ms_);
            if (!reply) co_return fail(reply.error());
            if (auto ok = parse_write_var_response(*reply); !ok) co_return fail(ok.error().at_area(area_code(tag.area)));
        }
        co_return std::monostate{};
    });
    if (!r) co_return fail(r.error().in(kOpWrite.name));
    co_return Result<void>{};
}

namespace {
// A CPU sends a long list in parts; more than this many means it is not making progress.
constexpr std::size_t kMaxSzlParts = 256;

// One list, following "more data follows" to the last part. Runs under the client's lock.
awaitable<Result<SzlList>> szl_exchange(S7Client::Inner& inner, std::uint16_t id, std::uint16_t index,
                                        Budget budget) {
    SzlAssembler assembler;
    Bytes pdu = build_szl_request(inner.counter.take(), id, index);
    for (std::size_t part = 0;; ++part) {
        auto reply = co_await exchange_within(inner, pdu, budget, true);
        if (!reply) co_return fail(reply.error());
        auto answer = parse_szl_answer(*reply);
        if (!answer) co_return fail(answer.error());
        if (auto ok = assembler.add(answer->payload); !ok) co_return fail(ok.error());
        if (!answer->param.more_follows) break;
        if (part + 1 >= kMaxSzlParts)
            co_return fail(ProtocolError::protocol("the status list did not end after " + std::to_string(kMaxSzlParts) + " parts"));
        pdu = build_szl_follow_up(inner.counter.take(), answer->param);
    }
    co_return std::move(assembler).finish();
}
}  // namespace

awaitable<Result<SzlList>> S7Client::read_szl(std::uint16_t id, std::uint16_t index) {
    auto list = co_await locked<SzlList>([&](Inner& inner) { return szl_exchange(inner, id, index, command_budget(timeout_ms_, deadline_)); });
    co_return named(std::move(list), kOpStatusList);
}

awaitable<Result<CpuInfo>> S7Client::read_cpu_info() {
    auto info = co_await locked<CpuInfo>([&](Inner& inner) -> awaitable<Result<CpuInfo>> {
        const auto budget = command_budget(timeout_ms_, deadline_);
        auto component = co_await szl_exchange(inner, kSzlComponentId, 0, budget);
        if (!component) co_return fail(component.error());
        auto module = co_await szl_exchange(inner, kSzlModuleId, 0, budget);
        if (!module) co_return fail(module.error());
        co_return decode_cpu_info(*component, *module);
    });
    co_return named(std::move(info), kOpStatusList);
}

namespace {
// Reads one status list and decodes its records; the four record readers differ only in these.
template <class Record>
awaitable<Result<Record>> read_decoded(S7Client& client, std::uint16_t id, std::uint16_t index,
                                       Record (*decode)(const SzlList&)) {
    // The lock is taken and released inside read_szl, so callers must not hold it; decoding works
    // on the finished list afterwards. Errors already carry the status-list operation's name from
    // there.
    auto list = co_await client.read_szl(id, index);
    if (!list) co_return fail(list.error());
    co_return decode(*list);
}
}  // namespace

awaitable<Result<PlcMode>> S7Client::read_plc_mode() {
    co_return co_await read_decoded(*this, kSzlModeState, 0, &decode_plc_mode);
}

awaitable<Result<DiagBuffer>> S7Client::read_diag_buffer() {
    co_return co_await read_decoded(*this, kSzlDiagBuffer, 0, &decode_diag_buffer);
}

awaitable<Result<ProtectionInfo>> S7Client::read_protection() {
    co_return co_await read_decoded(*this, kSzlProtection, 4, &decode_protection);
}

awaitable<Result<CommCapabilities>> S7Client::read_comm_capabilities() {
    co_return co_await read_decoded(*this, kSzlCommCaps, 1, &decode_comm_caps);
}

}  // namespace ostra::s7
