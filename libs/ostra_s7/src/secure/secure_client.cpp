/*
 * Lets a caller browse, read and write tags by name on top of a PlusSession. Browsing joins the
 * list of data blocks with their type info and caches the result; resolve and read look names up
 * in that cache, filling it on first use. Writing takes symbols resolved beforehand, so it needs
 * no browse. Errors of single names stay with those names in a read, whereas a write reports the
 * first one as its own failure.
 */
#include "ostra/s7/secure_client.hpp"

#include "ostra/s7/plus/ids.hpp"
#include "secure/plus_session.hpp"

namespace ostra::s7 {

using asio::awaitable;
using protocol::Cause;
using protocol::fail;
using protocol::ProtocolError;
using protocol::Result;
namespace ids = plus::ids;

// The state behind the client: the open session and the blocks of the last successful browse.
// Having no blocks means none has succeeded yet, which differs from an empty list.
struct SecureClient::Inner {
    std::shared_ptr<secure::PlusSession> session;
    std::optional<std::vector<plus::BrowsedBlock>> blocks;
};

SecureClient::SecureClient(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}
SecureClient::~SecureClient() = default;

std::string SecureClient::cpu_version() const { return inner_->session->cpu_version(); }
std::size_t SecureClient::read_limit() const { return inner_->session->read_limit(); }

// Opens the session and copies what the link found out about the certificate, so the client can
// report it without exposing the link.
awaitable<Result<std::shared_ptr<SecureClient>>> SecureClient::connect(SecureClientConfig config) {
    secure::SecureConfig cfg;
    cfg.host = config.host;
    cfg.port = config.port;
    cfg.timeout_ms = config.timeout_ms;
    cfg.ca_file = config.ca_file;
    cfg.trust_file = config.trust_file;
    cfg.accept_new_cert = config.accept_new_cert;
    cfg.capture = config.capture;
    cfg.key_log_file = config.key_log_file;
    auto opening = secure::PlusSession::open(std::move(cfg));
    auto session = co_await std::move(opening);
    if (!session) co_return fail(session.error().in("Connection"));
    auto inner = std::make_shared<Inner>();
    inner->session = *session;
    auto client = std::make_shared<SecureClient>(inner);
    const auto& cert = (*session)->link().certificate();
    client->certificate_.fingerprint = cert.fingerprint;
    client->certificate_.checked_by_file = cert.checked_by_file;
    client->certificate_.first_use = cert.trust == secure::TrustVerdict::FirstUse;
    // The previous certificate is passed on only when a differing one was accepted; in the other
    // cases replaced keeps its default.
    if (cert.trust == secure::TrustVerdict::Accepted) client->certificate_.replaced = cert.previous;
    co_return client;
}

namespace {

// Gives an empty string when the attribute is absent, isn't a single value or isn't text, so
// callers need just one check.
std::string attribute_text(const plus::Object& o, std::uint32_t id) {
    const auto* v = o.attribute(id);
    const auto* s = v ? v->single() : nullptr;
    if (s && std::holds_alternative<std::string>(*s)) return std::get<std::string>(*s);
    return {};
}

// Every object below the roots with a DB's id, at any depth.
void collect_dbs(const std::vector<plus::Object>& objects, std::vector<std::pair<std::string, std::uint16_t>>& out) {
    for (const auto& o : objects) {
        // A DB's id is the base plus its number, from 1 to 65535: kDbBase + 5 is number 5, listed
        // as "DB5" if it has no name. The upper bound keeps the cast to 16 bits lossless.
        if (o.rel_id > ids::kDbBase && o.rel_id <= ids::kDbBase + 0xFFFF) {
            auto name = attribute_text(o, ids::kName);
            const auto number = std::uint16_t(o.rel_id - ids::kDbBase);
            out.emplace_back(name.empty() ? "DB" + std::to_string(number) : name, number);
        }
        collect_dbs(o.children, out);
    }
}

}  // namespace

// Answers from the cache unless refresh is set, so a program changed on the PLC is seen only after
// browse(true).
awaitable<Result<std::vector<plus::BrowsedBlock>>> SecureClient::browse(bool refresh) {
    if (inner_->blocks && !refresh) co_return *inner_->blocks;
    auto& session = *inner_->session;
    // The program's blocks with their names and numbers.
    plus::ExploreRequest program{ids::kPlcProgram, 0, 1, 0, 0, {ids::kName, ids::kBlockNumber}};
    auto exploring = session.explore(program);
    auto listed = co_await std::move(exploring);
    if (!listed) co_return fail(listed.error().in("Browse"));
    std::vector<std::pair<std::string, std::uint16_t>> dbs;
    collect_dbs(listed->objects, dbs);
    // Every block's type info, from the type-info container.
    plus::ExploreRequest types{ids::kTypeInfoContainer, 0, 1, 0, 0,
                               {ids::kTypeInfoFlag, ids::kTypeInfoSizes, ids::kTypeInfoModified, 410}};
    auto typing = session.explore(types);
    auto typed = co_await std::move(typing);
    if (!typed) co_return fail(typed.error().in("Browse"));
    std::vector<plus::BrowsedBlock> blocks;
    for (const auto& [name, number] : dbs) {
        // The type info is found by the same number on another base, which is what ties the two
        // explore replies together.
        auto tree = plus::decode_type_info(typed->objects, ids::kDbTypeInfoBase + number);
        if (!tree) continue;  // a block without type info (a system DB) has nothing to read by name
        blocks.push_back(plus::data_block(name, number, std::move(tree->members)));
    }
    // Stored only at the end, so a failed refresh leaves the earlier blocks in place.
    inner_->blocks = blocks;
    co_return blocks;
}

// A failed lookup becomes BadInput, with the suggested fix, if there is one, appended after a
// colon.
awaitable<Result<plus::ResolvedSymbol>> SecureClient::resolve(std::string name) {
    auto browsing = browse(false);
    auto blocks = co_await std::move(browsing);
    if (!blocks) co_return fail(blocks.error());
    auto symbol = plus::resolve_symbol(*blocks, name);
    if (!symbol) {
        auto text = symbol.error().text;
        if (!symbol.error().fix.empty()) text += ": " + symbol.error().fix;
        co_return fail(ProtocolError(Cause::BadInput, text));
    }
    co_return std::move(*symbol);
}

// Returns one entry per name, in the order given. A name that can't be resolved gets its own error
// and the others are still read; only a failed browse or a failed session read makes the whole
// call fail.
awaitable<Result<std::vector<NamedValue>>> SecureClient::read(std::vector<std::string> names) {
    std::vector<NamedValue> out(names.size());
    std::vector<plus::ResolvedSymbol> symbols;
    std::vector<std::size_t> at;
    auto browsing = browse(false);
    auto blocks = co_await std::move(browsing);
    if (!blocks) co_return fail(blocks.error());
    for (std::size_t i = 0; i < names.size(); ++i) {
        out[i].name = names[i];
        auto symbol = plus::resolve_symbol(*blocks, names[i]);
        if (!symbol) {
            out[i].error = symbol.error().text;
            out[i].fix = symbol.error().fix;
            out[i].fault = symbol.error().fault;
            continue;
        }
        symbols.push_back(std::move(*symbol));
        // Links the shorter list of symbols to the names. If the second of three names is unknown,
        // at holds 0 and 2, and the second result goes to out[2].
        at.push_back(i);
    }
    std::vector<plus::ItemAddress> items;
    for (const auto& s : symbols) items.push_back(s.address);
    auto reading = inner_->session->read(std::move(items));
    auto got = co_await std::move(reading);
    if (!got) co_return fail(got.error().in("Read"));
    for (std::size_t k = 0; k < symbols.size(); ++k) {
        auto& named = out[at[k]];
        const auto& item = (*got)[k];
        // The error is checked first; without one the session's read has filled in a value, so the
        // dereference below has something to read.
        if (item.error) {
            const auto e = plus::item_error(*item.error, named.name);
            named.error = e.text;
            named.fix = e.fix;
            named.fault = e.fault;
            continue;
        }
        auto value = plus::from_pvalue(*item.value, symbols[k].leaf);
        if (!value) {
            named.error = value.error();
            named.fault = plus::SymbolFault::UnknownType;
        } else named.value = std::move(*value);
    }
    co_return out;
}

// Checks and converts every value before anything is sent, so one read-only tag or unsuitable
// value stops the whole call with nothing written.
awaitable<Result<void>> SecureClient::write(std::vector<Write> writes) {
    std::vector<plus::ItemAddress> items;
    std::vector<plus::PValue> values;
    for (const auto& w : writes) {
        if (w.symbol.read_only)
            co_return fail(ProtocolError(Cause::Protection, w.symbol.name + " is read-only: tick \"Writable from "
                                                            "HMI/OPC UA\" for the member, then download")
                               .in("Write"));
        auto value = plus::to_pvalue(w.value, w.symbol.leaf);
        if (!value) co_return fail(ProtocolError::bad_input(w.symbol.name + ": " + value.error()).in("Write"));
        items.push_back(w.symbol.address);
        values.push_back(std::move(*value));
    }
    auto writing = inner_->session->write(std::move(items), std::move(values));
    auto done = co_await std::move(writing);
    if (!done) co_return fail(done.error().in("Write"));
    // Reports the first refused item only; the others may have been written. The index fits writes
    // because the loop above adds exactly one item per write.
    for (std::size_t i = 0; i < done->size(); ++i)
        if (const auto& rv = (*done)[i]) {
            const auto e = plus::item_error(*rv, writes[i].symbol.name);
            // Faults not listed here, such as a tag closed to HMI access, fall through to
            // Protection.
            const auto cause = e.fault == plus::SymbolFault::ProgramChanged || e.fault == plus::SymbolFault::NotFound
                                   ? Cause::NotFound
                               : e.fault == plus::SymbolFault::Refused ? Cause::PlcRefused
                                                                       : Cause::Protection;
            co_return fail(ProtocolError(cause, e.text + (e.fix.empty() ? "" : ": " + e.fix)).in("Write"));
        }
    co_return Result<void>{};
}

awaitable<Result<void>> SecureClient::keep_alive() {
    auto alive = inner_->session->keep_alive();
    co_return co_await std::move(alive);
}

// Afterwards requests to the CPU fail with the session's stored reason, while resolve and an
// unrefreshed browse can still answer from the cache.
awaitable<void> SecureClient::close() { co_await inner_->session->close(); }

}  // namespace ostra::s7
