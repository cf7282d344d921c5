#include "ostra/s7/plus/messages.hpp"

#include <string>

#include "ostra/s7/plus/ids.hpp"

namespace ostra::s7::plus {

namespace {

constexpr std::uint8_t kInitSslOkFlags = 0x70;

Result<void> expect_function(std::uint16_t got, Function want) {
    if (got != std::uint16_t(want))
        return malformed("expected function 0x" + std::to_string(unsigned(want)) + ", got 0x" + std::to_string(got));
    return {};
}

template <class T>
std::unexpected<CodecError> fail(const Result<T>& r) {
    return std::unexpected(r.error());
}

Result<ReturnValue> read_rv(Reader& r) {
    const auto v = r.vlq64();
    if (!v) return malformed("the reply's return value is cut short");
    return ReturnValue{*v};
}

void write_address(Writer& w, const ItemAddress& a) {
    w.vlq32(a.crc).vlq32(a.area).vlq32(std::uint32_t(a.lids.size() + 1)).vlq32(a.sub_area);
    for (auto l : a.lids) w.vlq32(l);
}

std::uint32_t field_count(const std::vector<ItemAddress>& items) {
    std::uint32_t n = 0;
    for (const auto& a : items) n += 4 + std::uint32_t(a.lids.size());
    return n;
}

Result<ItemAddress> read_address(Reader& r) {
    ItemAddress a;
    const auto crc = r.vlq32();
    const auto area = crc ? r.vlq32() : std::nullopt;
    const auto ids = area ? r.vlq32() : std::nullopt;
    const auto sub = ids ? r.vlq32() : std::nullopt;
    if (!sub) return malformed("an item's address is cut short");
    if (*ids == 0) return malformed("an item's address with no sub-area");
    if (*ids - 1 > r.remaining()) return malformed("an item's address names more ids than it holds");
    a.crc = *crc;
    a.area = *area;
    a.sub_area = *sub;
    for (std::uint32_t i = 1; i < *ids; ++i) {
        const auto lid = r.vlq32();
        if (!lid) return malformed("an item's LIDs are cut short");
        a.lids.push_back(*lid);
    }
    return a;
}

Result<std::vector<ItemAddress>> read_addresses(Reader& r, std::uint32_t count, std::uint32_t fields) {
    if (count > r.remaining()) return malformed("more items than bytes");
    std::vector<ItemAddress> items;
    for (std::uint32_t i = 0; i < count; ++i) {
        auto a = read_address(r);
        if (!a) return fail(a);
        items.push_back(std::move(*a));
    }
    if (field_count(items) != fields)
        return malformed("the request's field count " + std::to_string(fields) + " does not match its items");
    return items;
}

Result<void> write_qualifier(Writer& w, const ObjectQualifier& q) {
    w.be32(ids::kObjectQualifier);
    w.vlq32(ids::kParentRid);
    if (auto ok = write_pvalue(w, PValue::scalar(PType::RID, std::uint64_t(q.parent_rid))); !ok) return ok;
    w.vlq32(ids::kCompositionAid);
    if (auto ok = write_pvalue(w, PValue::scalar(PType::AID, std::uint64_t(q.composition_aid))); !ok) return ok;
    w.vlq32(ids::kKeyQualifier);
    if (auto ok = write_pvalue(w, PValue::scalar(PType::UDInt, std::uint64_t(q.key))); !ok) return ok;
    w.u8(0);
    return {};
}

std::uint32_t scalar_u32(const PValue& v) {
    const auto* s = v.single();
    if (s && std::holds_alternative<std::uint64_t>(*s)) return std::uint32_t(std::get<std::uint64_t>(*s));
    return 0;
}

Result<ObjectQualifier> read_qualifier(Reader& r) {
    const auto id = r.be32();
    if (!id || *id != ids::kObjectQualifier) return malformed("the request has no object qualifier");
    ObjectQualifier q;
    for (;;) {
        const auto aid = r.vlq32();
        if (!aid) return malformed("the object qualifier is cut short");
        if (*aid == 0) return q;
        auto v = read_pvalue(r);
        if (!v) return fail(v);
        if (*aid == ids::kParentRid) q.parent_rid = scalar_u32(*v);
        else if (*aid == ids::kCompositionAid) q.composition_aid = scalar_u32(*v);
        else if (*aid == ids::kKeyQualifier) q.key = scalar_u32(*v);
    }
}

Result<void> write_values(Writer& w, const std::vector<ItemValue>& values) {
    for (const auto& v : values) {
        if (v.item == 0) return invalid("item number 0 would end the list");
        w.vlq32(v.item);
        if (auto ok = write_pvalue(w, v.value); !ok) return ok;
    }
    w.u8(0);
    return {};
}

Result<std::vector<ItemValue>> read_values(Reader& r) {
    std::vector<ItemValue> out;
    for (;;) {
        const auto n = r.vlq32();
        if (!n) return malformed("the item values are cut short");
        if (*n == 0) return out;
        auto v = read_pvalue(r);
        if (!v) return fail(v);
        out.push_back(ItemValue{*n, std::move(*v)});
    }
}

Result<void> write_errors(Writer& w, const std::vector<ItemError>& errors) {
    for (const auto& e : errors) {
        if (e.item == 0) return invalid("item number 0 would end the list");
        w.vlq32(e.item).vlq64(e.error.raw);
    }
    w.u8(0);
    return {};
}

Result<std::vector<ItemError>> read_errors(Reader& r) {
    std::vector<ItemError> out;
    for (;;) {
        const auto n = r.vlq32();
        if (!n) return malformed("the item errors are cut short");
        if (*n == 0) return out;
        const auto rv = r.vlq64();
        if (!rv) return malformed("an item's error is cut short");
        out.push_back(ItemError{*n, ReturnValue{*rv}});
    }
}

template <class Body>
Result<ParsedRequest<Body>> start_request(Reader& r, Function fn) {
    auto h = read_request_header(r);
    if (!h) return fail(h);
    if (auto ok = expect_function(h->function, fn); !ok) return std::unexpected(ok.error());
    ParsedRequest<Body> p;
    p.header = *h;
    return p;
}

template <class Body>
Result<ParsedResponse<Body>> start_response(Reader& r, Function fn) {
    auto h = read_response_header(r);
    if (!h) return fail(h);
    if (auto ok = expect_function(h->function, fn); !ok) return std::unexpected(ok.error());
    ParsedResponse<Body> p;
    p.header = *h;
    return p;
}

// A refused request's reply may end after its return value: the rest is a tail.
bool only_tail_left(Reader r) { return read_tail(r).has_value(); }

template <class P>
Result<P> finish(Reader& r, P p, bool explore_request = false) {
    auto t = read_tail(r, explore_request);
    if (!t) return fail(t);
    p.tail = *t;
    return p;
}

}  // namespace

Result<Peek> peek_pdu(ByteSpan data) {
    Reader r(data);
    const auto op = r.u8();
    if (!op) return malformed("an empty PDU");
    if (*op == std::uint8_t(Opcode::Notification)) return Peek{Opcode::Notification, 0, 0};
    if (*op != std::uint8_t(Opcode::Request) && *op != std::uint8_t(Opcode::Response))
        return malformed("unknown opcode 0x" + std::to_string(*op));
    (void)r.be16();
    const auto fn = r.be16();
    (void)r.be16();
    const auto seq = r.be16();
    if (!seq) return malformed("the PDU's header is cut short");
    return Peek{Opcode(*op), *fn, *seq};
}

Bytes build_init_ssl_request(std::uint16_t seq) {
    Writer w;
    write_header(w, RequestHeader{std::uint16_t(Function::InitSsl), seq, 0, std::uint8_t(Flags::InitSsl)});
    w.zeros(4);
    return w.take();
}

Result<ParsedResponse<InitSslReply>> parse_init_ssl_reply(ByteSpan data) {
    Reader r(data);
    auto h = read_response_header(r);
    if (!h) return fail(h);
    ParsedResponse<InitSslReply> p;
    p.header = *h;
    if (h->function == std::uint16_t(Function::Error)) p.body.unknown_function = true;
    else if (auto ok = expect_function(h->function, Function::InitSsl); !ok) return std::unexpected(ok.error());
    auto rv = read_rv(r);
    if (!rv) return fail(rv);
    p.body.result = *rv;
    return finish(r, std::move(p));
}

Bytes build_init_ssl_reply(std::uint16_t seq, const InitSslReply& reply) {
    Writer w;
    const auto fn = reply.unknown_function ? Function::Error : Function::InitSsl;
    const auto flags = reply.result.failed() ? std::uint8_t(Flags::Normal) : kInitSslOkFlags;
    write_header(w, ResponseHeader{std::uint16_t(fn), seq, flags});
    w.vlq64(reply.result.raw);
    w.zeros(reply.result.failed() ? 4 : 5);
    return w.take();
}

Result<Bytes> build_create_object_request(const RequestHeader& h, const CreateObjectRequest& req, const Tail& tail) {
    Writer w;
    write_header(w, h);
    w.be32(req.container);
    if (auto ok = write_pvalue(w, req.value); !ok) return fail(ok);
    w.be32(0);
    if (auto ok = write_object(w, req.object); !ok) return fail(ok);
    write_tail(w, tail);
    return w.take();
}

Result<ParsedRequest<CreateObjectRequest>> parse_create_object_request(ByteSpan data) {
    Reader r(data);
    auto p = start_request<CreateObjectRequest>(r, Function::CreateObject);
    if (!p) return p;
    const auto container = r.be32();
    if (!container) return malformed("the CreateObject request is cut short");
    p->body.container = *container;
    auto v = read_pvalue(r);
    if (!v) return fail(v);
    p->body.value = std::move(*v);
    if (!r.be32()) return malformed("the CreateObject request is cut short");
    auto o = read_object(r);
    if (!o) return fail(o);
    p->body.object = std::move(*o);
    return finish(r, std::move(*p));
}

Result<Bytes> build_create_object_reply(const ResponseHeader& h, const CreateObjectReply& reply, const Tail& tail) {
    Writer w;
    write_header(w, h);
    w.vlq64(reply.result.raw);
    if (reply.object_ids.size() > 0xFF) return invalid("more than 255 object ids");
    // A refusal carries no ids and no object: nothing but the tail follows.
    const bool bare = reply.result.failed() && reply.object_ids.empty() && !reply.object;
    if (!bare) w.u8(std::uint8_t(reply.object_ids.size()));
    for (auto id : reply.object_ids) w.vlq32(id);
    if (reply.object)
        if (auto ok = write_object(w, *reply.object); !ok) return fail(ok);
    write_tail(w, tail);
    return w.take();
}

Result<ParsedResponse<CreateObjectReply>> parse_create_object_reply(ByteSpan data) {
    Reader r(data);
    auto p = start_response<CreateObjectReply>(r, Function::CreateObject);
    if (!p) return p;
    auto rv = read_rv(r);
    if (!rv) return fail(rv);
    p->body.result = *rv;
    if (rv->failed() && only_tail_left(r)) return finish(r, std::move(*p));
    const auto n = r.u8();
    if (!n) return malformed("the CreateObject reply has no object ids");
    for (unsigned i = 0; i < *n; ++i) {
        const auto id = r.vlq32();
        if (!id) return malformed("the CreateObject reply's object ids are cut short");
        p->body.object_ids.push_back(*id);
    }
    if (r.peek() == std::uint8_t(Tag::StartOfObject)) {
        auto o = read_object(r);
        if (!o) return fail(o);
        p->body.object = std::move(*o);
    }
    return finish(r, std::move(*p));
}

Result<Bytes> build_get_multi_variables(const RequestHeader& h, const GetMultiVariablesRequest& req, const Tail& tail) {
    Writer w;
    write_header(w, h);
    w.be32(req.link_id).vlq32(std::uint32_t(req.items.size())).vlq32(field_count(req.items));
    for (const auto& a : req.items) write_address(w, a);
    if (auto ok = write_qualifier(w, req.qualifier); !ok) return fail(ok);
    write_tail(w, tail);
    return w.take();
}

Result<ParsedRequest<GetMultiVariablesRequest>> parse_get_multi_variables(ByteSpan data) {
    Reader r(data);
    auto p = start_request<GetMultiVariablesRequest>(r, Function::GetMultiVariables);
    if (!p) return p;
    const auto link = r.be32();
    const auto count = link ? r.vlq32() : std::nullopt;
    const auto fields = count ? r.vlq32() : std::nullopt;
    if (!fields) return malformed("the read request is cut short");
    p->body.link_id = *link;
    auto items = read_addresses(r, *count, *fields);
    if (!items) return fail(items);
    p->body.items = std::move(*items);
    auto q = read_qualifier(r);
    if (!q) return fail(q);
    p->body.qualifier = *q;
    return finish(r, std::move(*p));
}

Result<Bytes> build_get_multi_variables_reply(const ResponseHeader& h, const GetMultiVariablesReply& reply, const Tail& tail) {
    Writer w;
    write_header(w, h);
    w.vlq64(reply.result.raw);
    // A refusal of the whole request carries no lists, as the parser reads it.
    if (!(reply.result.failed() && reply.values.empty() && reply.errors.empty())) {
        if (auto ok = write_values(w, reply.values); !ok) return fail(ok);
        if (auto ok = write_errors(w, reply.errors); !ok) return fail(ok);
    }
    write_tail(w, tail);
    return w.take();
}

Result<ParsedResponse<GetMultiVariablesReply>> parse_get_multi_variables_reply(ByteSpan data) {
    Reader r(data);
    auto p = start_response<GetMultiVariablesReply>(r, Function::GetMultiVariables);
    if (!p) return p;
    auto rv = read_rv(r);
    if (!rv) return fail(rv);
    p->body.result = *rv;
    if (rv->failed() && only_tail_left(r)) return finish(r, std::move(*p));
    auto values = read_values(r);
    if (!values) return fail(values);
    p->body.values = std::move(*values);
    auto errors = read_errors(r);
    if (!errors) return fail(errors);
    p->body.errors = std::move(*errors);
    return finish(r, std::move(*p));
}

Result<Bytes> build_set_multi_variables(const RequestHeader& h, const SetMultiVariablesRequest& req, const Tail& tail) {
    Writer w;
    write_header(w, h);
    w.be32(req.in_object);
    if (req.in_object == 0) {
        w.vlq32(std::uint32_t(req.items.size())).vlq32(field_count(req.items));
        for (const auto& a : req.items) write_address(w, a);
    } else {
        w.vlq32(std::uint32_t(req.attributes.size())).vlq32(std::uint32_t(req.attributes.size()));
        for (auto a : req.attributes) w.vlq32(a);
    }
    if (auto ok = write_values(w, req.values); !ok) return fail(ok);
    if (auto ok = write_qualifier(w, req.qualifier); !ok) return fail(ok);
    write_tail(w, tail);
    return w.take();
}

Result<ParsedRequest<SetMultiVariablesRequest>> parse_set_multi_variables(ByteSpan data) {
    Reader r(data);
    auto p = start_request<SetMultiVariablesRequest>(r, Function::SetMultiVariables);
    if (!p) return p;
    const auto in_object = r.be32();
    const auto count = in_object ? r.vlq32() : std::nullopt;
    const auto fields = count ? r.vlq32() : std::nullopt;
    if (!fields) return malformed("the write request is cut short");
    p->body.in_object = *in_object;
    if (*in_object == 0) {
        auto items = read_addresses(r, *count, *fields);
        if (!items) return fail(items);
        p->body.items = std::move(*items);
    } else {
        if (*fields > r.remaining()) return malformed("more attributes than bytes");
        for (std::uint32_t i = 0; i < *fields; ++i) {
            const auto a = r.vlq32();
            if (!a) return malformed("the write request's attributes are cut short");
            p->body.attributes.push_back(*a);
        }
    }
    auto values = read_values(r);
    if (!values) return fail(values);
    p->body.values = std::move(*values);
    auto q = read_qualifier(r);
    if (!q) return fail(q);
    p->body.qualifier = *q;
    return finish(r, std::move(*p));
}

Result<Bytes> build_set_multi_variables_reply(const ResponseHeader& h, const SetMultiVariablesReply& reply, const Tail& tail) {
    Writer w;
    write_header(w, h);
    w.vlq64(reply.result.raw);
    if (!(reply.result.failed() && reply.errors.empty()))
        if (auto ok = write_errors(w, reply.errors); !ok) return fail(ok);
    write_tail(w, tail);
    return w.take();
}

Result<ParsedResponse<SetMultiVariablesReply>> parse_set_multi_variables_reply(ByteSpan data) {
    Reader r(data);
    auto p = start_response<SetMultiVariablesReply>(r, Function::SetMultiVariables);
    if (!p) return p;
    auto rv = read_rv(r);
    if (!rv) return fail(rv);
    p->body.result = *rv;
    if (rv->failed() && only_tail_left(r)) return finish(r, std::move(*p));
    auto errors = read_errors(r);
    if (!errors) return fail(errors);
    p->body.errors = std::move(*errors);
    return finish(r, std::move(*p));
}

Result<Bytes> build_explore(const RequestHeader& h, const ExploreRequest& req, const Tail& tail) {
    if (req.attributes.size() > 0xFF) return invalid("more than 255 attributes in one explore");
    Writer w;
    write_header(w, h);
    w.be32(req.explore_id).vlq32(req.request_id).u8(req.children).u8(req.unknown).u8(req.parents);
    w.u8(0).u8(std::uint8_t(req.attributes.size()));
    for (auto a : req.attributes) w.vlq32(a);
    write_tail(w, tail, true);
    return w.take();
}

Result<ParsedRequest<ExploreRequest>> parse_explore(ByteSpan data) {
    Reader r(data);
    auto p = start_request<ExploreRequest>(r, Function::Explore);
    if (!p) return p;
    const auto id = r.be32();
    const auto req = id ? r.vlq32() : std::nullopt;
    const auto children = req ? r.u8() : std::nullopt;
    const auto unknown = children ? r.u8() : std::nullopt;
    const auto parents = unknown ? r.u8() : std::nullopt;
    if (!parents) return malformed("the explore request is cut short");
    p->body = ExploreRequest{*id, *req, *children, *unknown, *parents, {}};
    for (;;) {
        const auto objects = r.u8();
        const auto count = objects ? r.u8() : std::nullopt;
        if (!count) return malformed("the explore request's attributes are cut short");
        for (unsigned i = 0; i < *count; ++i) {
            const auto a = r.vlq32();
            if (!a) return malformed("the explore request's attributes are cut short");
            p->body.attributes.push_back(*a);
        }
        if (*objects == 0) break;
        return unsupported("an explore request with object blocks");
    }
    return finish(r, std::move(*p), true);
}

Result<Bytes> build_explore_reply(const ResponseHeader& h, const ExploreReply& reply) {
    Writer w;
    write_header(w, h);
    w.vlq64(reply.result.raw);
    if (reply.result.failed() && reply.objects.empty() && reply.explore_id == 0 && !reply.integrity) {
        w.zeros(4);
        return w.take();
    }
    w.be32(reply.explore_id);
    if (reply.integrity) w.vlq32(*reply.integrity);
    for (const auto& o : reply.objects)
        if (auto ok = write_object(w, o); !ok) return fail(ok);
    w.zeros(4);
    return w.take();
}

Result<ParsedResponse<ExploreReply>> parse_explore_reply(ByteSpan data) {
    Reader r(data);
    auto p = start_response<ExploreReply>(r, Function::Explore);
    if (!p) return p;
    auto rv = read_rv(r);
    if (!rv) return fail(rv);
    p->body.result = *rv;
    if (rv->failed() && only_tail_left(r)) return finish(r, std::move(*p));
    const auto id = r.be32();
    if (!id) return malformed("the explore reply has no explore id");
    p->body.explore_id = *id;
    if (const auto next = r.peek(); next && *next != std::uint8_t(Tag::StartOfObject) && *next != 0) {
        p->body.integrity = r.vlq32();
        if (!p->body.integrity) return malformed("the explore reply's integrity counter is cut short");
    }
    while (r.peek() == std::uint8_t(Tag::StartOfObject)) {
        auto o = read_object(r);
        if (!o) return fail(o);
        p->body.objects.push_back(std::move(*o));
    }
    return finish(r, std::move(*p));
}

Result<ParsedResponse<ReturnValue>> parse_reply_result(ByteSpan data) {
    Reader r(data);
    auto h = read_response_header(r);
    if (!h) return fail(h);
    auto rv = read_rv(r);
    if (!rv) return fail(rv);
    return ParsedResponse<ReturnValue>{*h, *rv, {}};
}

Bytes build_reply_result(const ResponseHeader& h, const ReturnValue& rv, const Tail& tail) {
    Writer w;
    write_header(w, h);
    w.vlq64(rv.raw);
    write_tail(w, tail);
    return w.take();
}

Result<Notification> parse_notification(ByteSpan data) {
    Reader r(data);
    const auto op = r.u8();
    if (!op || *op != std::uint8_t(Opcode::Notification)) return malformed("not a notification");
    Notification n;
    const auto sub = r.be32();
    if (!sub || !r.take(6)) return malformed("the notification's header is cut short");
    n.subscription = *sub;
    // Subscriptions on the TLS route have ids from 0x70000000 and a longer header.
    if (n.subscription < 0x70000000u) {
        const auto seq = r.u8();
        const auto counter = seq ? r.u8() : std::nullopt;
        if (!counter) return malformed("the notification's header is cut short");
        n.seq = *seq;
        n.change_counter = *counter;
    } else {
        const auto tick = r.u8();
        const auto seq = tick ? r.vlq32() : std::nullopt;
        if (!seq) return malformed("the notification's header is cut short");
        n.credit_tick = *tick;
        n.seq = *seq;
        if (r.peek() == 0) {
            n.timestamp = r.be64();
            if (!n.timestamp) return malformed("the notification's timestamp is cut short");
        }
        const auto counter = r.u8();
        if (!counter) return malformed("the notification's header is cut short");
        n.change_counter = *counter;
    }
    for (;;) {
        const auto code = r.u8();
        if (!code) return malformed("the notification's items are cut short");
        if (*code == 0) break;
        const auto ref = r.be32();
        if (!ref) return malformed("a notification item is cut short");
        if (*code == 0x13 || *code == 0x03) {
            n.items.push_back(NotificationItem{*ref, std::nullopt});
            continue;
        }
        if (*code != 0x92) return unsupported("notification item code 0x" + std::to_string(*code));
        auto v = read_pvalue(r);
        if (!v) return fail(v);
        n.items.push_back(NotificationItem{*ref, std::move(*v)});
    }
    const auto rest = r.rest();
    for (auto b : rest)
        if (b != 0) return malformed("bytes after the notification's items");
    return n;
}

Result<SystemEvent> parse_system_event(ByteSpan data) {
    Reader r(data);
    SystemEvent e;
    for (auto& word : e.words) {
        const auto v = r.be32();
        if (!v) return malformed("a system event of " + std::to_string(data.size()) + " bytes is too short");
        word = *v;
    }
    const auto rest = r.rest();
    e.rest.assign(rest.begin(), rest.end());
    return e;
}

}  // namespace ostra::s7::plus
