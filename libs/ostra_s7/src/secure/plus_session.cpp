/*
 * Opens a session on the CPU and runs requests over it. A request takes its sequence number and
 * integrity count from the shared counters, is encoded, and goes through exchange, which sends it
 * and waits for the answer with the same sequence number. Answers come from next_pdu, which cuts
 * the decrypted stream into fragments and joins them. Requests must run one after another, since
 * exchange takes the next answer as its own. Once ended_ is set, later exchanges return that error
 * without sending.
 */
#include "secure/plus_session.hpp"

#include "ostra/s7/plus/ids.hpp"
#include "ostra/s7/plus/session.hpp"

namespace ostra::s7::secure {

using asio::awaitable;
using protocol::Cause;
using protocol::fail;
namespace ids = plus::ids;

namespace {

// Protocol errors of the codec as this library's.
ProtocolError codec_error(std::string_view what, const plus::CodecError& e) {
    return ProtocolError::protocol(std::string(what) + ": " + e.text);
}

// Takes a single signed or unsigned number from 1 to 9999; for anything else the caller keeps its
// default of 20. Zero must not get through, because read and write advance by the limit and would
// never finish.
std::optional<std::size_t> limit_value(const plus::PValue& v) {
    const auto* s = v.single();
    if (!s) return std::nullopt;
    if (const auto* u = std::get_if<std::uint64_t>(s); u && *u > 0 && *u < 10000) return std::size_t(*u);
    if (const auto* i = std::get_if<std::int64_t>(s); i && *i > 0 && *i < 10000) return std::size_t(*i);
    return std::nullopt;
}

}  // namespace

// Turns a return code into a cause the program can branch on and a text the user can act on. Codes
// without a case of their own end as PlcRefused with the described value.
ProtocolError item_error(const plus::ReturnValue& rv) {
    using plus::ReturnCode;
    switch (ReturnCode(rv.code())) {
        case ReturnCode::InvalidCrc: return {Cause::NotFound, "the PLC's program changed: browse again"};
        case ReturnCode::ObjectNotFound:
            return {Cause::NotFound, "the PLC has no such tag (" + plus::describe(rv) + "): browse again"};
        case ReturnCode::NotHmiAccessible:
            return {Cause::Protection,
                    "the tag is not accessible from HMI: tick \"Accessible from HMI/OPC UA\" at the member in its DB"};
        case ReturnCode::ReadOnly:
            return {Cause::Protection, "the tag is read-only: tick \"Writable from HMI/OPC UA\" at the member in its DB"};
        case ReturnCode::AccessLevel:
            return {Cause::Protection,
                    "the CPU's access level forbids it: lower the CPU's protection for HMI access (a password is not "
                    "given over the secured connection)"};
        default: break;
    }
    return {Cause::PlcRefused, "the PLC refused the tag: " + plus::describe(rv)};
}

ProtocolError request_error(std::string_view what, const plus::ReturnValue& rv) {
    // A whole request refused for a tag's reason keeps that reason; anything else names the request.
    const auto e = item_error(rv);
    // InvalidCrc is tested by its code because item_error files it under NotFound, like
    // ObjectNotFound, which isn't kept here. So AccessLevel keeps its advice, while ObjectNotFound
    // on a read becomes "the PLC refused the read: ...".
    if (e.cause() == Cause::Protection || plus::ReturnCode(rv.code()) == plus::ReturnCode::InvalidCrc) return e;
    return {Cause::PlcRefused, "the PLC refused the " + std::string(what) + ": " + plus::describe(rv)};
}

// Each call uses up a sequence number, so a request needs exactly one header, and its seq must be
// handed to exchange to recognise the answer.
plus::RequestHeader PlusSession::header(plus::Function f) {
    plus::RequestHeader h;
    h.function = std::uint16_t(f);
    h.seq = counters_.next_seq();
    h.session = session_;
    h.flags = std::uint8_t(plus::Flags::Normal);
    return h;
}

plus::Tail PlusSession::tail(plus::Function f) {
    // Each class of request counts on its own; the CPU expects them without gaps.
    return plus::Tail{counters_.next_integrity(f)};
}

// Returns the next complete PDU. Bytes beyond it stay in pending_ for the next call, as one
// receive may bring the end of one frame and the start of another.
awaitable<Result<plus::Pdu>> PlusSession::next_pdu() {
    for (;;) {
        while (!pending_.empty()) {
            auto fragment = plus::parse_fragment(pending_, plus::FrameSource::Stream);
            if (!fragment) {
                // An incomplete fragment is no error: its bytes stay in pending_ and the outer
                // loop receives more behind them.
                if (fragment.error().fault == plus::Fault::NeedMore) break;
                co_return fail(codec_error("the CPU's frame", fragment.error()));
            }
            auto pdu = assembler_.add(*fragment);
            const auto used = fragment->size;
            if (!pdu) co_return fail(codec_error("the CPU's frame", pdu.error()));
            // Removed only after the assembler has processed the fragment, and by its size alone,
            // so that the following fragment starts at the front of pending_.
            pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(used));
            // Empty while further fragments of the PDU are due; the inner loop then tries the
            // bytes still pending before it receives again.
            if (*pdu) co_return std::move(**pdu);
        }
        // The timeout starts afresh with each receive, so an answer that arrives in several parts
        // may take longer in total than timeout_ms_.
        auto receiving = link_->receive(timeout_ms_);
        auto got = co_await std::move(receiving);
        if (!got) co_return fail(got.error());
        pending_.insert(pending_.end(), got->begin(), got->end());
    }
}

awaitable<Result<plus::Bytes>> PlusSession::exchange(plus::Version version, plus::Bytes data, std::uint16_t seq) {
    if (ended_) co_return fail(*ended_);
    const auto frames = plus::frame_pdu(version, data);
    plus::Bytes out;
    // All fragments of the request are joined and handed to the link in a single send.
    for (const auto& f : frames) out.insert(out.end(), f.begin(), f.end());
    auto sending = link_->send(out);
    if (auto sent = co_await std::move(sending); !sent) {
        ended_ = sent.error();
        co_return fail(sent.error());
    }
    for (;;) {
        auto next = next_pdu();
        auto pdu = co_await std::move(next);
        // Any failure here ends the session, a timeout included: the late answer could still
        // arrive and would then be met by the next request.
        if (!pdu) {
            const auto e = pdu.error().cause() == Cause::Closed
                               ? ProtocolError(Cause::Closed, "the CPU ended the session: " + pdu.error().text())
                               : pdu.error();
            ended_ = e;
            co_return fail(e);
        }
        // Checked before peek_pdu because a SystemEvent has its own layout and answers no
        // particular request.
        if (pdu->version == std::uint8_t(plus::Version::SystemEvent)) {
            auto event = plus::parse_system_event(pdu->data);
            std::string why = event ? "reason " + std::to_string(event->words[1]) : "unreadable";
            ended_ = ProtocolError(Cause::Closed, "the CPU ended the session with a SystemEvent (" + why +
                                                      "): it did not accept a request; connect again");
            co_await link_->close();
            co_return fail(*ended_);
        }
        auto peek = plus::peek_pdu(pdu->data);
        if (!peek) co_return fail(codec_error("the CPU's answer", peek.error()));
        if (peek->opcode == plus::Opcode::Notification) continue;  // a subscription's values: none are asked for here
        // An answer with sequence 6 to a request sent as 7 shows that the two sides are out of
        // step, so the session is given up and the data isn't passed on.
        if (peek->seq != seq) {
            ended_ = ProtocolError::protocol("the answer belongs to another request (sequence " +
                                             std::to_string(peek->seq) + ", sent " + std::to_string(seq) + ")");
            co_return fail(*ended_);
        }
        co_return std::move(pdu->data);
    }
}

// The steps depend on each other: CreateObject yields the session id, the version echo is sent
// under that id, and only then are the limits read. An error in any of the first steps drops the
// session object, so a caller gets either a usable session or a failure.
awaitable<Result<std::shared_ptr<PlusSession>>> PlusSession::open(SecureConfig config) {
    const auto timeout = config.timeout_ms;
    // The address and the timeout are taken out first, since config is moved into the connect
    // call.
    const std::string address = config.host + ":" + std::to_string(config.port);
    auto connecting = SecureLink::connect(std::move(config));
    auto link = co_await std::move(connecting);
    if (!link) co_return fail(link.error());
    auto session = std::make_shared<PlusSession>(std::move(*link));
    session->timeout_ms_ = timeout;
    // Puts host and port before the text and keeps cause and code, so callers can still tell a
    // timeout from a refusal.
    const auto failed = [&](const ProtocolError& e) {
        return fail(ProtocolError(e.cause(), address + ": " + e.text(), e.code()));
    };

    // CreateObject, in a version 1 frame, to the null session.
    plus::RequestHeader h;
    // Filled by hand and not by header(), which would set the Normal flags. The tail stays empty
    // too, so no integrity count is used up before the session exists.
    h.function = std::uint16_t(plus::Function::CreateObject);
    h.seq = session->counters_.next_seq();
    h.session = plus::kNullSession;
    h.flags = std::uint8_t(plus::Flags::CreateObject);
    plus::SessionClient me;
    me.name = "ServerSession_Vantrel";
    me.client_id = "1:::6.0::TCP/IP";
    me.application = "Vantrel";
    auto request = plus::build_create_object_request(h, plus::session_request(me), plus::Tail{});
    if (!request) co_return failed(codec_error("CreateObject", request.error()));
    auto creating = session->exchange(plus::Version::V1, std::move(*request), h.seq);
    auto answer = co_await std::move(creating);
    if (!answer) co_return failed(answer.error());
    auto created = plus::parse_create_object_reply(*answer);
    if (!created) co_return failed(codec_error("the CreateObject reply", created.error()));
    if (created->body.result.failed()) co_return failed(request_error("session", created->body.result));
    auto facts = plus::session_facts(created->body);
    if (!facts) co_return failed(codec_error("the CreateObject reply", facts.error()));
    // Must be set before header() is called below, which copies session_ into the request.
    session->session_ = facts->session;
    session->cpu_version_ = facts->paom;

    // The ServerSessionVersion echo: without it the CPU serves nothing on the session.
    const auto sh = session->header(plus::Function::SetMultiVariables);
    auto echo_request = plus::build_set_multi_variables(sh, plus::version_echo(*facts),
                                                        session->tail(plus::Function::SetMultiVariables));
    if (!echo_request) co_return failed(codec_error("the version echo", echo_request.error()));
    auto echoing = session->exchange(plus::Version::V2, std::move(*echo_request), sh.seq);
    auto echoed = co_await std::move(echoing);
    if (!echoed) co_return failed(echoed.error());
    auto echo_reply = plus::parse_set_multi_variables_reply(*echoed);
    if (!echo_reply) co_return failed(codec_error("the version echo's reply", echo_reply.error()));
    if (echo_reply->body.result.failed()) co_return failed(request_error("session", echo_reply->body.result));

    // The CPU's system limits: items per read and per write request.
    auto reading = session->read(plus::system_limit_items());
    // The limits are optional. If the CPU refuses the read or gives an unusable value, the
    // defaults of 20 stay; only an error that ended the session makes the opening fail.
    if (auto got = co_await std::move(reading); got && got->size() == 2) {
        if ((*got)[0].value)
            if (auto n = limit_value(*(*got)[0].value)) session->read_limit_ = *n;
        if ((*got)[1].value)
            if (auto n = limit_value(*(*got)[1].value)) session->write_limit_ = *n;
    } else if (!got && session->ended_) {
        co_return failed(got.error());
    }
    co_return session;
}

// Splits the items by read_limit_: 45 items at a limit of 20 go out as 20, 20 and 5. An empty list
// sends nothing and gives an empty result. If one request fails as a whole, the results of those
// before it are dropped and the error is returned.
awaitable<Result<std::vector<ItemResult>>> PlusSession::read(std::vector<plus::ItemAddress> items) {
    std::vector<ItemResult> out(items.size());
    for (std::size_t start = 0; start < items.size(); start += read_limit_) {
        const std::size_t n = std::min(read_limit_, items.size() - start);
        plus::GetMultiVariablesRequest req;
        req.items.assign(items.begin() + std::ptrdiff_t(start), items.begin() + std::ptrdiff_t(start + n));
        const auto h = header(plus::Function::GetMultiVariables);
        auto data = plus::build_get_multi_variables(h, req, tail(plus::Function::GetMultiVariables));
        if (!data) co_return fail(ProtocolError::bad_input(data.error().text));
        auto exchanging = exchange(plus::Version::V2, std::move(*data), h.seq);
        auto answer = co_await std::move(exchanging);
        if (!answer) co_return fail(answer.error());
        auto reply = plus::parse_get_multi_variables_reply(*answer);
        if (!reply) co_return fail(codec_error("the read's reply", reply.error()));
        if (reply->body.result.failed()) co_return fail(request_error("read", reply->body.result));
        // Item numbers in the reply start at 1 in every request. In the third request of the
        // example above, start is 40, so item 2 lands in out[41]. Numbers outside 1 to n are
        // ignored, which keeps the index within this request's part of out.
        for (auto& v : reply->body.values)
            if (v.item >= 1 && v.item <= n) out[start + v.item - 1].value = std::move(v.value);
        for (const auto& e : reply->body.errors)
            if (e.item >= 1 && e.item <= n) out[start + e.item - 1].error = e.error;
        // An item the reply names in neither list counts as not found. This gives each result a
        // value or an error, and SecureClient::read relies on it when it dereferences the value.
        for (std::size_t i = start; i < start + n; ++i)
            if (!out[i].value && !out[i].error)
                out[i].error = plus::ReturnValue::failure(plus::ReturnCode::ObjectNotFound);
    }
    co_return out;
}

// Splits like read, by write_limit_. When a later request fails, the items of earlier requests are
// already written and aren't rolled back; the caller then gets only the error.
awaitable<Result<std::vector<std::optional<plus::ReturnValue>>>> PlusSession::write(std::vector<plus::ItemAddress> items,
                                                                                    std::vector<plus::PValue> values) {
    if (items.size() != values.size()) co_return fail(ProtocolError::bad_input("one value per item"));
    std::vector<std::optional<plus::ReturnValue>> out(items.size());
    for (std::size_t start = 0; start < items.size(); start += write_limit_) {
        const std::size_t n = std::min(write_limit_, items.size() - start);
        plus::SetMultiVariablesRequest req;
        req.items.assign(items.begin() + std::ptrdiff_t(start), items.begin() + std::ptrdiff_t(start + n));
        // The numbers restart at 1 in each request, matching the item's position in req.items and
        // not in the caller's list.
        for (std::size_t i = 0; i < n; ++i) req.values.push_back({std::uint32_t(i + 1), values[start + i]});
        const auto h = header(plus::Function::SetMultiVariables);
        auto data = plus::build_set_multi_variables(h, req, tail(plus::Function::SetMultiVariables));
        if (!data) co_return fail(ProtocolError::bad_input(data.error().text));
        auto exchanging = exchange(plus::Version::V2, std::move(*data), h.seq);
        auto answer = co_await std::move(exchanging);
        if (!answer) co_return fail(answer.error());
        auto reply = plus::parse_set_multi_variables_reply(*answer);
        if (!reply) co_return fail(codec_error("the write's reply", reply.error()));
        if (reply->body.result.failed()) co_return fail(request_error("write", reply->body.result));
        // The reply lists only refused items, so an entry left empty means that item was written.
        for (const auto& e : reply->body.errors)
            if (e.item >= 1 && e.item <= n) out[start + e.item - 1] = e.error;
    }
    co_return out;
}

// Sent as one request without splitting; the size of the answer is handled by next_pdu, which
// joins its fragments.
awaitable<Result<plus::ExploreReply>> PlusSession::explore(plus::ExploreRequest request) {
    const auto h = header(plus::Function::Explore);
    auto data = plus::build_explore(h, request, tail(plus::Function::Explore));
    if (!data) co_return fail(ProtocolError::bad_input(data.error().text));
    auto exchanging = exchange(plus::Version::V2, std::move(*data), h.seq);
    auto answer = co_await std::move(exchanging);
    if (!answer) co_return fail(answer.error());
    auto reply = plus::parse_explore_reply(*answer);
    if (!reply) co_return fail(codec_error("the explore reply", reply.error()));
    if (reply->body.result.failed()) co_return fail(request_error("browse", reply->body.result));
    co_return std::move(reply->body);
}

// Only a failure of the request as a whole is reported. If the CPU refuses the item itself, the
// exchange still took place and the call succeeds.
awaitable<Result<void>> PlusSession::keep_alive() {
    std::vector<plus::ItemAddress> level = {{0, ids::kCpuCommon, ids::kCpuProtectionLevel, {}}};
    auto reading = read(std::move(level));
    auto got = co_await std::move(reading);
    if (!got) co_return fail(got.error());
    co_return Result<void>{};
}

// An earlier reason in ended_ is kept, so later calls still tell why the session broke. It is set
// before the link closes, so a request made while the close is waiting fails at once.
awaitable<void> PlusSession::close() {
    if (!ended_) ended_ = ProtocolError(Cause::NotConnected, "the session was closed");
    co_await link_->close();
}

}  // namespace ostra::s7::secure
