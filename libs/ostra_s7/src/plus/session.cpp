#include "ostra/s7/plus/session.hpp"

#include "ostra/s7/plus/ids.hpp"

namespace ostra::s7::plus {

namespace {

PValue text(const std::string& s) { return PValue::scalar(PType::WString, s); }

std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    while (!s.empty() && s.front() == ' ') s.erase(s.begin());
    return s;
}

}  // namespace

CreateObjectRequest session_request(const SessionClient& c) {
    CreateObjectRequest req;
    Object& o = req.object;
    o.rel_id = ids::kGetNewRidOnServer;
    o.class_id = ids::kClassServerSession;
    o.attributes = {
        {ids::kName, text(c.name)},
        {ids::kClientId, text(c.client_id)},
        {ids::kUser, text(c.user)},
        {ids::kApplication, text(c.application)},
        {ids::kHost, text(c.host)},
        {ids::kRole, PValue::scalar(PType::UDInt, std::uint64_t(c.role))},
        {ids::kClientRid, PValue::scalar(PType::RID, std::uint64_t(c.client_rid))},
        {301, text(c.comment)},
    };
    Object subs;
    subs.rel_id = ids::kGetNewRidOnServer;
    subs.class_id = ids::kClassSubscriptions;
    subs.attributes = {{ids::kName, text(c.subscriptions_name)}};
    o.children.push_back(std::move(subs));
    return req;
}

Result<SessionFacts> session_facts(const CreateObjectReply& reply) {
    SessionFacts f;
    f.result = reply.result;
    if (reply.result.failed()) return f;
    if (reply.object_ids.empty()) return malformed("the CPU's session answer has no session id");
    f.session = reply.object_ids[0];
    const PValue* version = reply.object ? reply.object->attribute(ids::kServerSessionVersion) : nullptr;
    if (!version || version->type != PType::Struct) return malformed("the CPU's session answer has no version");
    f.version = *version;
    if (const auto* paom = version->member(ids::kPaomString); paom && paom->single() &&
                                                              std::holds_alternative<std::string>(*paom->single())) {
        f.paom = std::get<std::string>(*paom->single());
        // "1;<order number>;<firmware>", the order number sometimes padded.
        const auto a = f.paom.find(';');
        const auto b = a == std::string::npos ? a : f.paom.find(';', a + 1);
        if (b != std::string::npos) {
            f.order_number = trimmed(f.paom.substr(a + 1, b - a - 1));
            f.firmware = trimmed(f.paom.substr(b + 1));
        }
    }
    return f;
}

SetMultiVariablesRequest version_echo(const SessionFacts& facts) {
    SetMultiVariablesRequest req;
    req.in_object = facts.session;
    req.attributes = {ids::kServerSessionVersion};
    PValue v = facts.version;
    v.flags &= std::uint8_t(~kReplyMark);
    for (auto& m : v.members) {
        m.value.flags &= std::uint8_t(~kReplyMark);
        if (m.id == ids::kPaomString) m.value = text("");
    }
    req.values = {ItemValue{1, std::move(v)}};
    return req;
}

std::vector<ItemAddress> system_limit_items() {
    return {ItemAddress{0, ids::kObjectRoot, ids::kSystemLimits, {1000}},
            ItemAddress{0, ids::kObjectRoot, ids::kSystemLimits, {1001}}};
}

std::uint32_t SessionCounters::next_integrity(Function f) {
    const bool write = f == Function::SetMultiVariables || f == Function::SetVariable || f == Function::CreateObject ||
                       f == Function::DeleteObject;
    return write ? writes_++ : reads_++;
}

}  // namespace ostra::s7::plus
