// The simulated CPU's answers: each request's data to its reply, by access
// sequence with the CRC checked, and the CPU's refusals.
#include <functional>

#include "ostra/s7/plus/ids.hpp"
#include "ostra/s7/plus/symbolic_cpu.hpp"
#include "plus_sim/sim_paths.hpp"

namespace ostra::s7::plus {

namespace {

// The refusals as captured or reported from CPUs.
constexpr ReturnValue kUnknownService{0xA2019A00019CFF89};  // InitSSL refused by an old CPU
constexpr ReturnValue kCrcMismatch{0x8009890012CBFFEF};     // reported for a wrong symbol CRC
constexpr ReturnValue kObjectNotFound{0x8020AB001BC8FFF4};  // no object at that address
constexpr ReturnValue kPartialError{0x13};                  // some items of the batch failed (reported)
constexpr ReturnValue kPreLegitimated{0x11};                // CreateObject: the session works
constexpr std::uint8_t kNormalFlags = std::uint8_t(Flags::Normal);
// The SystemEvent a CPU sends before it drops a connection whose request it cannot read.
constexpr std::uint32_t kSystemEventReason = 758;

// The reply repeats the request's function code and sequence number. CreateObject passes its own
// flags; the other callers keep the normal ones.
ResponseHeader reply_header(const RequestHeader& h, std::uint8_t flags = kNormalFlags) {
    return ResponseHeader{h.function, h.seq, flags};
}

// The payload is four big-endian words, 16 bytes, with the reason in the second. The closing true
// asks for the connection to be dropped once this has been sent. handle falls back to this when a
// request's header or body does not parse.
CpuAnswer system_event() {
    Writer w;
    w.be32(0).be32(kSystemEventReason).be32(0).be32(0);
    return CpuAnswer{Version::SystemEvent, w.take(), true};
}

// The indices of a flat element number, or nullopt for a padding slot or beyond the end.
std::optional<std::vector<std::int32_t>> indices_of(const SymbolNode& n, std::uint32_t flat) {
    // In a Bool array of several dimensions each row of the last dimension fills whole bytes, so
    // flat numbers count the unused bits at a row's end too. A one-dimensional array has no such
    // gaps between rows.
    const bool pad = n.type == S7DataType::Bool && n.dims.size() > 1;
    std::vector<std::int32_t> out(n.dims.size());
    std::uint64_t rest = flat;
    // The last dimension runs fastest, so its index is peeled off first. For Array[0..1,0..2] of
    // Int, flat 4 gives 4 % 3 = 1 with 1 left over, then 1 % 2 = 1 with 0 left over: the element
    // [1,1].
    for (std::size_t d = n.dims.size(); d-- > 0;) {
        std::uint64_t extent = n.dims[d].count;
        // Ten Bools in a row take 16 slots. In Array[0..1,0..9] of Bool, flat 17 is therefore
        // [1,1], while flat 12 falls in the padding after [0,9].
        if (pad && d + 1 == n.dims.size()) extent = (extent + 7) / 8 * 8;
        // An extent of zero must leave here, before the remainder and division below use it.
        if (extent == 0) return std::nullopt;
        const std::uint64_t rel = rest % extent;
        rest /= extent;
        // The remainder can reach the declared count only when the extent was rounded up, so this
        // catches the padding slots alone.
        if (rel >= n.dims[d].count) return std::nullopt;
        // The sum is taken in signed 64 bits because the lower bound may be negative: a lower
        // bound of -5 and an offset of 2 give index -3.
        out[d] = std::int32_t(std::int64_t(n.dims[d].lower) + std::int64_t(rel));
    }
    // Anything left after the first dimension lies past the end. With 2 by 3 elements, flat 6
    // leaves 2, then 1, and is refused.
    if (rest != 0) return std::nullopt;
    return out;
}

// The text is the index part of an element path, such as [3,-1]. It has to agree with the layout's
// path once both are folded, since the result becomes part of a key into the DB's leaves.
std::string index_text(const std::vector<std::int32_t>& index) {
    std::string s = "[";
    for (std::size_t i = 0; i < index.size(); ++i) s += (i ? "," : "") + std::to_string(index[i]);
    return s + "]";
}

// What an access sequence reaches in a DB.
struct Reached {
    const SymbolNode* node = nullptr;  // the last member named: its CRC is checked
    std::string path;                  // the element's path, for its place in the image
    // Set when the ids end at an array without an element number. The path then carries no index,
    // and element_paths adds one for each element.
    bool whole_array = false;
    // True as soon as one member on the way is read-only, so a read-only struct protects what is
    // inside it.
    bool read_only = false;
    // Stays true only while each member on the way is accessible: a hidden struct hides its
    // members whatever their own flags say.
    bool hmi_accessible = true;
};

// Follows the ids down the member tree: one id for each member, and after an array member one flat
// element number. The ids of recipe and temp with a 3 between them reach recipe[3].temp when the
// array starts at 0. The node in the result points into db.members, so it must not outlive or
// survive a change of that tree.
std::optional<Reached> reach(const SimDb& db, const std::vector<std::uint32_t>& lids) {
    Reached r;
    const std::vector<SymbolNode>* level = &db.members;
    std::size_t i = 0;
    while (i < lids.size()) {
        const SymbolNode* node = nullptr;
        for (const auto& m : *level)
            if (m.lid == lids[i]) node = &m;
        // Ids are looked up among the members of the current level only, because the same id
        // occurs again in other structs.
        if (!node) return std::nullopt;
        ++i;
        r.node = node;
        r.path += (r.path.empty() ? "" : ".") + sim_paths::member_text(node->name);
        r.read_only = r.read_only || node->read_only();
        r.hmi_accessible = r.hmi_accessible && node->hmi_accessible();
        if (!node->dims.empty()) {
            // The ids end at the array itself. An array of elementary values can be read whole; an
            // array of structs cannot.
            if (i == lids.size()) {
                if (!node->type) return std::nullopt;
                r.whole_array = true;
                return r;
            }
            // This step consumes the element number, so the next id read belongs to a member of
            // the element.
            const auto index = indices_of(*node, lids[i++]);
            if (!index) return std::nullopt;
            r.path += index_text(*index);
        }
        if (node->type) {
            // A String read as a CPU 1200's HMI reads it: two more ids, from 0 over the whole string.
            const std::size_t left = lids.size() - i;
            // An elementary member has to end the sequence. The exception is text followed by two
            // ids, the first of them 0; the second is accepted with any value, and the result is
            // still the whole string.
            if (left == 0 || (node->type->is_text() && left == 2 && lids[i] == 0)) return r;
            return std::nullopt;
        }
        // A struct, or one element of an array of structs: the next id is sought among its
        // members. The elements share one set of nodes, and the index survives only in the path.
        level = &node->members;
    }
    // A struct named whole: read its members one by one instead.
    return std::nullopt;
}

// A template so that one search serves both callers: the return type follows the constness of the
// list, giving read_item a const SimDb and write_item one it may change. The result is null when
// no DB has that area.
template <class Dbs>
auto find_db(Dbs& dbs, std::uint32_t area) -> decltype(&dbs[0]) {
    for (auto& d : dbs)
        if (ids::kDbBase + d.number == area) return &d;
    return nullptr;
}

// The CRC is compared before the access flag, so a client with an outdated symbol hears of the
// mismatch even when the member is also hidden. Read-only is left to write_item, as it does not
// concern reads.
std::optional<ReturnValue> check(const Reached& r, const ItemAddress& a) {
    // A CRC of 0 asks for no check, as reads of the CPU's system objects send it.
    if (a.crc != 0 && a.crc != r.node->crc) return kCrcMismatch;
    if (!r.hmi_accessible) return ReturnValue::failure(ReturnCode::NotHmiAccessible);
    return std::nullopt;
}

// Every element of an array member, in flat order.
std::vector<std::string> element_paths(const Reached& r) {
    std::vector<std::string> out;
    std::uint64_t total = 1;
    for (const auto& d : r.node->dims) total *= d.count;
    if (r.node->type == S7DataType::Bool && r.node->dims.size() > 1) {
        // The walk has to cover padding slots as well, or it would stop before the last rows. For
        // 2 by 10 Bools the total goes from 20 to 20 / 10 * 16 = 32, and indices_of then drops the
        // 12 unused slots.
        const std::uint64_t last = r.node->dims.back().count;
        total = total / last * ((last + 7) / 8 * 8);
    }
    // The second bound keeps the flat number within 32 bits, so the cast below loses nothing.
    for (std::uint64_t f = 0; f < total && f <= 0xFFFFFFFFu; ++f)
        if (const auto idx = indices_of(*r.node, std::uint32_t(f))) out.push_back(r.path + index_text(*idx));
    return out;
}

}  // namespace

// The reply's integrity id is the request's plus its sequence number: 5 with sequence 3 gives 8. A
// request without one gets an empty tail.
Tail SymbolicCpu::reply_tail(const RequestHeader& h, const Tail& t) const {
    if (!t.integrity) return {};
    return Tail{*t.integrity + h.seq};
}

// System addresses are answered first, since they belong to no DB and the DB search would refuse
// them. With program set, a CRC or access refusal is ignored; that is how read looks at values
// which an HMI may not see.
std::expected<PValue, ReturnValue> SymbolicCpu::read_item(const ItemAddress& a, bool program) const {
    // Both ids report the same limit, the one that answer_get and answer_set enforce, so a client
    // that asks first can split its batches to fit.
    if (a.area == ids::kObjectRoot && a.sub_area == ids::kSystemLimits && a.lids.size() == 1 &&
        (a.lids[0] == 1000 || a.lids[0] == 1001))
        return PValue::scalar(PType::DInt, std::int64_t(options_.item_limit));
    // Reports 2 when writes are protected and 1 otherwise, from the same option that makes
    // write_item refuse with AccessLevel.
    if (a.area == ids::kCpuCommon && a.sub_area == ids::kCpuProtectionLevel && a.lids.empty())
        return PValue::scalar(PType::DInt, std::int64_t(options_.write_protected ? 2 : 1));
    const SimDb* db = find_db(dbs_, a.area);
    if (!db) return std::unexpected(kObjectNotFound);
    // The DB's type info, as a browse reads it before exploring the container (reported step).
    if (a.sub_area == 1 && a.lids.empty())
        return PValue::scalar(PType::RID, std::uint64_t(ids::kDbTypeInfoBase + db->number));
    if (a.sub_area != ids::kDbValueActual) return std::unexpected(kObjectNotFound);
    const auto r = reach(*db, a.lids);
    if (!r) return std::unexpected(kObjectNotFound);
    if (auto refused = check(*r, a); refused && !program) return std::unexpected(*refused);
    // Reads one element: the folded path finds its leaf, whose byte, bit and type tell how to
    // decode the image. The start is compared with the image size first because subspan requires
    // an offset within the span.
    auto one = [&](const std::string& path) -> std::expected<PValue, ReturnValue> {
        const auto it = db->leaves.find(sim_paths::fold(path));
        if (it == db->leaves.end() || it->second.byte > db->image.size()) return std::unexpected(kObjectNotFound);
        auto v = pvalue_from_image(ByteSpan(db->image).subspan(it->second.byte), it->second.bit, it->second.leaf);
        if (!v) return std::unexpected(kObjectNotFound);
        return *v;
    };
    if (!r->whole_array) return one(r->path);
    // Arrays of these types are refused as a whole. A single element, named by its number, takes
    // the branch above instead.
    if (r->node->type->is_text() || *r->node->type == S7DataType::DTL || *r->node->type == S7DataType::DateAndTime)
        return std::unexpected(kObjectNotFound);
    // The values follow in flat order with the padding slots already left out, so a Bool array of
    // several dimensions arrives without gaps.
    PValue array = PValue::array(wire_type(*r->node->type), {});
    for (const auto& path : element_paths(*r)) {
        auto v = one(path);
        // One unreadable element fails the whole array; no shortened array is returned, as later
        // values would then sit at the wrong positions.
        if (!v) return v;
        array.values.push_back(v->values.at(0));
    }
    return array;
}

// Returns nullopt on success and the refusal otherwise. The image is touched only after the
// address, CRC, access rights and value have passed, so a refused write leaves the old value
// whole. The order also decides which refusal a client sees when several apply: read-only comes
// before write protection.
std::optional<ReturnValue> SymbolicCpu::write_item(const ItemAddress& a, const PValue& v) {
    SimDb* found = find_db(dbs_, a.area);
    if (!found || a.sub_area != ids::kDbValueActual) return kObjectNotFound;
    SimDb& db = *found;
    const auto r = reach(db, a.lids);
    // Arrays are written element by element; a sequence that names a whole array is refused.
    if (!r || r->whole_array) return kObjectNotFound;
    if (auto refused = check(*r, a)) return refused;
    if (r->read_only) return ReturnValue::failure(ReturnCode::ReadOnly);
    if (options_.write_protected) return ReturnValue::failure(ReturnCode::AccessLevel);
    const auto it = db.leaves.find(sim_paths::fold(r->path));
    if (it == db.leaves.end()) return kObjectNotFound;
    const auto& leaf = it->second;
    // The leaf's declared type decides the byte form, and a value that does not convert to it is
    // refused as a value, not as an address.
    const auto bytes = image_from_pvalue(v, leaf.leaf);
    if (!bytes) return ReturnValue::failure(ReturnCode::ValueRefused);
    // The end of the value is checked, not just its start, because the copy below writes all of
    // its bytes.
    if (leaf.byte + bytes->size() > db.image.size()) return kObjectNotFound;
    // A Bool shares its byte with neighbours, so only its own bit may change. Writing true to bit
    // 1 of a byte holding 0x05 gives 0x07; writing false leaves 0x05.
    if (leaf.leaf.type == S7DataType::Bool) {
        auto& byte = db.image[leaf.byte];
        byte = std::uint8_t((byte & ~(1u << leaf.bit)) | ((*bytes)[0] ? (1u << leaf.bit) : 0));
    } else {
        std::copy(bytes->begin(), bytes->end(), db.image.begin() + leaf.byte);
    }
    return std::nullopt;
}

Bytes SymbolicCpu::answer_create_object(const ParsedRequest<CreateObjectRequest>& req) {
    // Each session takes two consecutive ids, this one and the next, which is why the counter
    // advances by 2. Only the first is remembered in sessions_, where answer_set and DeleteObject
    // look for it.
    session_ = next_session_;
    next_session_ += 2;
    sessions_.insert(session_);
    Object o;
    o.rel_id = kNullSession;
    o.class_id = ids::kClassServerSession;
    o.attributes.push_back(Attribute{ids::kName, PValue::scalar(PType::WString, std::string())});
    auto udint = [](std::uint64_t v) { return PValue::scalar(PType::UDInt, v); };
    o.attributes.push_back(Attribute{
        ids::kServerSessionVersion,
        PValue::structure(ids::kSessionVersionStruct, {{315, udint(256)},
                                                       {316, udint(192)},
                                                       {317, udint(0x802040)},
                                                       {318, udint(0x802040)},
                                                       {ids::kPaomString, PValue::scalar(PType::WString, options_.paom)},
                                                       {ids::kProjectFormat, PValue::scalar(PType::WString, std::string("2;793"))},
                                                       {ids::kVersionLast, PValue::scalar(PType::UInt, std::uint64_t(3))}})});
    CreateObjectReply reply{kPreLegitimated, {session_, session_ + 1}, std::move(o)};
    return *build_create_object_reply(reply_header(req.header, std::uint8_t(Flags::CreateObject)), reply, {});
}

// An explore answers with the program's list of DBs, with type info, or with object not found. The
// list gives each DB's area and number, from which a client can go on to ask for its type info.
Bytes SymbolicCpu::answer_explore(const ParsedRequest<ExploreRequest>& req) {
    const auto& h = req.header;
    ExploreReply reply;
    reply.explore_id = req.body.explore_id;
    // Explore carries the integrity id inside the reply itself, so the sum that reply_tail makes
    // is repeated here.
    if (req.tail.integrity) reply.integrity = *req.tail.integrity + h.seq;
    const std::uint32_t id = req.body.explore_id;
    if (id == ids::kPlcProgram) {
        Object program;
        program.rel_id = ids::kPlcProgram;
        for (const auto& b : blocks_) {
            Object db;
            db.rel_id = b.area;
            db.class_id = ids::kClassDb;
            db.attributes.push_back(Attribute{ids::kName, PValue::scalar(PType::WString, b.name)});
            db.attributes.push_back(Attribute{ids::kBlockNumber, PValue::scalar(PType::UInt, std::uint64_t(b.number))});
            program.children.push_back(std::move(db));
        }
        reply.objects.push_back(std::move(program));
    } else if (id == ids::kTypeInfoContainer || (id & 0xFF000000u) == ids::kDbTypeInfoBase) {
        // The test above compares only the top byte, so ids of a DB and of its structs both arrive
        // here. An id of the base plus 0x00020005 selects DB 5 by its low 16 bits and brings all
        // of that DB's type objects, not just struct 2.
        Object container;
        container.rel_id = ids::kTypeInfoContainer;
        container.class_id = ids::kClassTypeInfoContainer;
        container.class_flags = 0x30;
        // One DB's type info (its id, or any of its structs') or the whole container.
        const std::uint32_t db = id & 0xFFFF;
        for (const auto& o : type_objects_)
            if (id == ids::kTypeInfoContainer || (o.rel_id & 0xFFFF) == db) container.children.push_back(o);
        // An empty container is a valid answer for a program without DBs, but for a single DB it
        // means that the DB does not exist.
        if (id != ids::kTypeInfoContainer && container.children.empty()) {
            return *build_explore_reply(reply_header(h), ExploreReply{kObjectNotFound, 0, std::nullopt, {}});
        }
        reply.objects.push_back(std::move(container));
    } else {
        return *build_explore_reply(reply_header(h), ExploreReply{kObjectNotFound, 0, std::nullopt, {}});
    }
    // If the objects cannot be encoded, the client gets the not-found reply below in place of the
    // tree.
    if (auto out = build_explore_reply(reply_header(h), reply)) return *out;
    return *build_explore_reply(reply_header(h), ExploreReply{kObjectNotFound, 0, std::nullopt, {}});
}

// Each item is read on its own, so a bad address costs only its own value while the others are
// still returned.
Bytes SymbolicCpu::answer_get(const ParsedRequest<GetMultiVariablesRequest>& req) {
    GetMultiVariablesReply reply;
    // A client that does not split to the limit is refused whole, so its fault shows.
    if (req.body.items.size() > options_.item_limit) {
        reply.result = ReturnValue::failure(ReturnCode::TooManyItems);
        return *build_get_multi_variables_reply(reply_header(req.header), reply, reply_tail(req.header, req.tail));
    }
    for (std::size_t i = 0; i < req.body.items.size(); ++i) {
        auto v = read_item(req.body.items[i]);
        // Items are numbered from 1 on the wire: the first address in the request is item 1 in
        // both the values and the errors.
        const auto item = std::uint32_t(i + 1);
        if (v) reply.values.push_back(ItemValue{item, std::move(*v)});
        else reply.errors.push_back(ItemError{item, v.error()});
    }
    // The overall result changes as soon as one item fails, even if all of them do. The list of
    // errors tells which.
    if (!reply.errors.empty()) reply.result = kPartialError;
    return *build_get_multi_variables_reply(reply_header(req.header), reply, reply_tail(req.header, req.tail));
}

// Values name their address by item number and are written in request order. A refusal does not
// undo values already written, and only failures are listed in the reply.
Bytes SymbolicCpu::answer_set(const ParsedRequest<SetMultiVariablesRequest>& req) {
    SetMultiVariablesReply reply;
    if (req.body.values.size() > options_.item_limit) {
        reply.result = ReturnValue::failure(ReturnCode::TooManyItems);
        return *build_set_multi_variables_reply(reply_header(req.header), reply, reply_tail(req.header, req.tail));
    }
    if (req.body.in_object == 0) {
        for (const auto& v : req.body.values) {
            // With three addresses, items 1 to 3 are valid. Item 0 has to be caught before the
            // subtraction below, which would wrap around.
            if (v.item == 0 || v.item > req.body.items.size()) {
                reply.errors.push_back(ItemError{v.item, kObjectNotFound});
                continue;
            }
            if (auto refused = write_item(req.body.items[v.item - 1], v.value))
                reply.errors.push_back(ItemError{v.item, *refused});
        }
    } else if (!sessions_.contains(req.body.in_object)) {
        // A nonzero object must be the id of an open session. For one that is open, the reply
        // reports no error and no DB is changed.
        reply.result = kObjectNotFound;
    }
    if (!reply.errors.empty()) reply.result = kPartialError;
    return *build_set_multi_variables_reply(reply_header(req.header), reply, reply_tail(req.header, req.tail));
}

// Peeks at the header to choose the parser, then pairs the reply with the protocol version for its
// function: V1 for InitSsl and CreateObject, V2 for the rest. Data that is no request, or whose
// body does not parse, ends in a system event.
CpuAnswer SymbolicCpu::handle(Version version, ByteSpan data) {
    (void)version;
    const auto peek = peek_pdu(data);
    if (!peek || peek->opcode != Opcode::Request) return system_event();
    switch (Function(peek->function)) {
        case Function::InitSsl:
            // Only the sequence number from the peek is needed here; the request's body is not
            // parsed.
            return CpuAnswer{Version::V1, build_init_ssl_reply(peek->seq, InitSslReply{}), false};
        case Function::CreateObject: {
            const auto req = parse_create_object_request(data);
            if (!req) return system_event();
            return CpuAnswer{Version::V1, answer_create_object(*req), false};
        }
        case Function::Explore: {
            const auto req = parse_explore(data);
            if (!req) return system_event();
            return CpuAnswer{Version::V2, answer_explore(*req), false};
        }
        case Function::GetMultiVariables: {
            const auto req = parse_get_multi_variables(data);
            if (!req) return system_event();
            return CpuAnswer{Version::V2, answer_get(*req), false};
        }
        case Function::SetMultiVariables: {
            const auto req = parse_set_multi_variables(data);
            if (!req) return system_event();
            return CpuAnswer{Version::V2, answer_set(*req), false};
        }
        case Function::DeleteObject: {
            Reader r(data);
            const auto h = read_request_header(r);
            if (!h) return system_event();
            // Erasing an id that is not in the set does nothing, so deleting an unknown session is
            // still answered normally. The true in the answer ends the connection after the reply.
            sessions_.erase(h->session);
            return CpuAnswer{Version::V2, build_reply_result(reply_header(*h), ReturnValue{}, {}), true};
        }
        default: break;
    }
    Reader r(data);
    const auto h = read_request_header(r);
    if (!h) return system_event();
    // The header is copied so that the reply can carry the Error function while keeping the
    // request's sequence number, which still ties it to the request.
    RequestHeader refused = *h;
    refused.function = std::uint16_t(Function::Error);
    return CpuAnswer{Version::V2, build_reply_result(reply_header(refused), kUnknownService, {}), false};
}

// Takes the same route as a client: the name is resolved against blocks_ to an address, and that
// address is read. The resolved leaf then gives the type for turning the wire value back.
std::expected<S7Value, SymbolError> SymbolicCpu::read(std::string_view name) const {
    const auto r = resolve_symbol(blocks_, name);
    if (!r) return std::unexpected(r.error());
    auto v = read_item(r->address, true);
    if (!v) return std::unexpected(item_error(v.error(), r->name));
    auto value = from_pvalue(*v, r->leaf);
    if (!value) return std::unexpected(SymbolError{SymbolFault::BadValue, value.error(), {}});
    return *value;
}

std::expected<void, SymbolError> SymbolicCpu::write(std::string_view name, const S7Value& value) {
    const auto r = resolve_symbol(blocks_, name);
    if (!r) return std::unexpected(r.error());
    // The value goes through its wire form and then to image bytes, so it meets the same
    // conversions as one written by a client.
    const auto p = to_pvalue(value, r->leaf);
    if (!p) return std::unexpected(SymbolError{SymbolFault::BadValue, p.error(), {}});
    // The simulator's own writes pass the HMI flags: it is the program, not an HMI.
    SimDb* db = nullptr;
    for (auto& d : dbs_)
        if (ids::kDbBase + d.number == r->address.area) db = &d;
    if (!db) return std::unexpected(item_error(kObjectNotFound, r->name));
    const auto reached = reach(*db, r->address.lids);
    if (!reached) return std::unexpected(item_error(kObjectNotFound, r->name));
    const auto it = db->leaves.find(sim_paths::fold(reached->path));
    if (it == db->leaves.end()) return std::unexpected(item_error(kObjectNotFound, r->name));
    const auto bytes = image_from_pvalue(*p, it->second.leaf);
    if (!bytes) return std::unexpected(SymbolError{SymbolFault::BadValue, bytes.error(), {}});
    // As in write_item, a Bool changes its own bit and keeps the rest of the byte.
    if (it->second.leaf.type == S7DataType::Bool) {
        auto& byte = db->image[it->second.byte];
        byte = std::uint8_t((byte & ~(1u << it->second.bit)) | ((*bytes)[0] ? (1u << it->second.bit) : 0));
    } else {
        std::copy(bytes->begin(), bytes->end(), db->image.begin() + it->second.byte);
    }
    return {};
}

// Access flags are held in three places that have to agree: the DB tree that reach checks, the
// type objects that explore returns, and the blocks that names are resolved against. All three are
// updated here. Both settings are replaced on each call, so a caller wanting to change one must
// also pass the other's current value.
std::expected<void, SymbolError> SymbolicCpu::set_access(std::string_view name, bool hmi_accessible, bool writable) {
    const auto parsed = parse_symbol_name(name);
    if (!parsed) return std::unexpected(SymbolError{SymbolFault::BadName, parsed.error(), {}});
    for (std::size_t b = 0; b < dbs_.size(); ++b) {
        auto& db = dbs_[b];
        if (sim_paths::fold(db.name) != sim_paths::fold(parsed->block)) continue;
        std::vector<SymbolNode>* level = &db.members;
        // The id of the type object that lists the current level's members. It starts at the DB's
        // own and moves to a struct's as the name goes deeper.
        std::uint32_t owner = ids::kDbTypeInfoBase + db.number;
        SymbolNode* node = nullptr;
        for (const auto& part : parsed->parts) {
            // The step down is made at the start of the next part, not after a match. When the
            // loop ends, owner therefore still names the type object that lists the final member,
            // not the one describing its contents.
            if (node) owner = node->struct_rid, level = &node->members;
            node = nullptr;
            for (auto& m : *level)
                if (sim_paths::fold(m.name) == sim_paths::fold(part.name)) node = &m;
            if (!node) return std::unexpected(SymbolError{SymbolFault::UnknownMember, "no member " + part.name, {}});
        }
        // Both bits are cleared before either is set, so earlier settings do not linger. Hidden
        // but writable, for example, leaves both at 0.
        node->flags = std::uint16_t((node->flags & ~(kHmiAccessible | kReadOnly)) | (hmi_accessible ? kHmiAccessible : 0) |
                                    (writable ? 0 : kReadOnly));
        // Member ids repeat between structs, so the type object has to match as well as the id.
        // The top four bits of its flags hold the layout kind that var_type put there and must be
        // kept, or a client would misread the entry.
        for (auto& o : type_objects_)
            if (o.rel_id == owner && o.var_types)
                for (auto& t : o.var_types->members)
                    if (t.lid == node->lid) t.flags = std::uint16_t((t.flags & 0xF000) | node->flags);
        // The block's copy of the tree is refreshed under the same index, which works because
        // from_layout adds to blocks_ and dbs_ together.
        blocks_[b].members = db.members;
        return {};
    }
    return std::unexpected(SymbolError{SymbolFault::UnknownBlock, "no data block \"" + parsed->block + "\"", {}});
}

}  // namespace ostra::s7::plus
