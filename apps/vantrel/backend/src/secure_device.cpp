/*
 * Reads and writes PLC tags by symbol name over a secured connection, and decides which texts
 * count as names and which protocol a config asks for. The connection is opened by the first
 * request and kept for the next ones. Each request takes the async lock, gets the client, does its
 * work and discards the client if the session is lost, so requests on one device run one at a
 * time. A build without the secured client has the same methods, but its reads and writes return
 * an error.
 */
#include "vantrel/secure_device.hpp"

#include "ostra/async/async_mutex.hpp"
#include "ostra/s7/types.hpp"
#include "vantrel/tag_values.hpp"

#ifdef VANTREL_HAS_SECURE
#include "ostra/s7/plus/symbols.hpp"
#include "ostra/s7/secure_client.hpp"
#endif

namespace vantrel {

bool is_symbol_name(std::string_view address) {
    // A classic address wins: only text that does not parse as one can be a symbol name.
    if (address.empty() || ostra::s7::S7Tag::parse_address(address)) return false;
#ifdef VANTREL_HAS_SECURE
    return ostra::s7::plus::parse_symbol_name(address).has_value();
#else
    // With no name parser in this build, the opening quote alone decides, so an unquoted name is
    // not recognised.
    return address.front() == '"';
#endif
}

bool is_quoted_symbol_name(std::string_view address) {
    return address.starts_with('"') && is_symbol_name(address);
}

std::expected<SecureRouteConfig, std::string> read_secure_route(const Json& config) {
    SecureRouteConfig route;
    // A config in another form, such as an array, has no place for these keys and keeps the
    // defaults.
    if (!config.is_object()) return route;
    for (auto [key, into] : {std::pair{"protocol", &route.protocol}, std::pair{"trust_file", &route.trust_file},
                             std::pair{"ca_file", &route.ca_file}}) {
        const auto it = config.find(key);
        // An absent or null key keeps its default, while a value of the wrong type refuses the
        // whole config.
        if (it == config.end() || it->is_null()) continue;
        if (!it->is_string()) return std::unexpected(std::string("`") + key + "` is not a text");
        *into = it->get<std::string>();
    }
    if (route.protocol != "classic" && route.protocol != "secure" && route.protocol != "auto")
        return std::unexpected("invalid value: protocol " + route.protocol + ", expected classic, secure or auto");
    return route;
}

#ifdef VANTREL_HAS_SECURE

// Held by shared pointer: each running request has its own reference, so the lock and client
// outlive the SecureDevice if it is destroyed meanwhile.
struct SecureDevice::Inner {
    ostra::s7::SecureClientConfig config;
    ostra::async::AsyncMutex lock;
    std::shared_ptr<ostra::s7::SecureClient> client;  // null until the first name, and after a loss

    // The client, connected now if need be; the caller holds the lock.
    asio::awaitable<std::expected<std::shared_ptr<ostra::s7::SecureClient>, CommandError>> connected() {
        // A failed connect leaves client null, so the next request simply tries again.
        if (client) co_return client;
        auto connecting = ostra::s7::SecureClient::connect(config);
        auto c = co_await std::move(connecting);
        if (!c) co_return std::unexpected(CommandError(c.error()));
        client = *c;
        co_return client;
    }
    // A failed request leaves the session unusable: the next one connects anew.
    asio::awaitable<void> drop() {
        // The member is cleared before the close is awaited, so the client being closed can no
        // longer be handed out.
        if (auto c = std::exchange(client, nullptr)) co_await c->close();
    }
};

// Copies settings only; no connection is made here, so an unreachable host shows up at the first
// request.
SecureDevice::SecureDevice(const DeviceConfig& config, const SecureRouteConfig& route) : inner_(std::make_shared<Inner>()) {
    auto& c = inner_->config;
    c.host = config.s7.host;
    c.port = config.s7.port;
    c.timeout_ms = config.s7.timeout_ms;
    c.ca_file = route.ca_file;
    c.trust_file = route.trust_file;
    c.accept_new_cert = route.accept_new_cert;
}
SecureDevice::~SecureDevice() = default;

namespace {

// A name's refusal as the kind callers branch on.
ErrorKind fault_kind(ostra::s7::plus::SymbolFault f) {
    using ostra::s7::plus::SymbolFault;
    // There is no default case, which lets the compiler warn when a new enumerator is not mapped;
    // the return after the switch covers values outside the list.
    switch (f) {
        case SymbolFault::UnknownBlock:
        case SymbolFault::UnknownMember:
        case SymbolFault::ProgramChanged:
        case SymbolFault::NotFound: return ErrorKind::NotFound;
        case SymbolFault::NotAccessible:
        case SymbolFault::ReadOnly:
        case SymbolFault::AccessLevel: return ErrorKind::Protection;
        case SymbolFault::BadName:
        case SymbolFault::BadIndex:
        case SymbolFault::NotElementary:
        case SymbolFault::BadValue: return ErrorKind::BadInput;
        case SymbolFault::UnknownType: return ErrorKind::Protocol;
        case SymbolFault::Refused: return ErrorKind::PlcRefused;
    }
    return ErrorKind::PlcRefused;
}

}  // namespace

asio::awaitable<std::expected<std::vector<SecureDevice::Typed>, CommandError>> SecureDevice::read_typed(
    std::vector<std::string> names) {
    // After this copy the body no longer touches the object itself, only Inner. The guard then
    // keeps the lock through every wait below.
    auto inner = inner_;
    auto guard = co_await inner->lock.lock();
    auto client = co_await inner->connected();
    if (!client) co_return std::unexpected(client.error());
    auto reading = (*client)->read(std::move(names));
    auto got = co_await std::move(reading);
    // An error here concerns the whole request and costs the session; a refusal of a single name
    // arrives inside its own entry and leaves the others readable.
    if (!got) {
        co_await inner->drop();
        co_return std::unexpected(CommandError(got.error()));
    }
    std::vector<Typed> out;
    for (auto& v : *got) {
        Typed t;
        if (v.value) {
            t.value = std::move(v.value);
        } else {
            // The name stands beside it wherever it is shown.
            CommandError e(fault_kind(v.fault), v.error);
            // The fix stays a separate field here, whereas read() joins it to the error text.
            e.fix = v.fix;
            t.error = std::move(e);
        }
        out.push_back(std::move(t));
    }
    co_return out;
}

asio::awaitable<std::expected<std::vector<SecureDevice::Value>, CommandError>> SecureDevice::read(
    std::vector<std::string> names) {
    auto inner = inner_;
    auto guard = co_await inner->lock.lock();
    auto client = co_await inner->connected();
    if (!client) co_return std::unexpected(client.error());
    auto reading = (*client)->read(std::move(names));
    auto got = co_await std::move(reading);
    if (!got) {
        co_await inner->drop();
        co_return std::unexpected(CommandError(got.error()));
    }
    std::vector<Value> out;
    for (auto& v : *got) {
        Value value;
        // Either a JSON value or one line of text: error "read-only" with fix "allow writes"
        // becomes "read-only: allow writes".
        if (v.value) value.value = ostra::s7::to_json_value(*v.value);
        else value.error = v.error + (v.fix.empty() ? "" : ": " + v.fix);
        out.push_back(std::move(value));
    }
    co_return out;
}

asio::awaitable<std::expected<void, CommandError>> SecureDevice::write(std::string name, Json value) {
    auto inner = inner_;
    auto guard = co_await inner->lock.lock();
    auto client = co_await inner->connected();
    if (!client) co_return std::unexpected(client.error());
    // The name is resolved first because its leaf type decides how the JSON value is converted. A
    // value that does not fit is refused before anything is written.
    auto resolving = (*client)->resolve(name);
    auto symbol = co_await std::move(resolving);
    if (!symbol) co_return std::unexpected(CommandError(symbol.error()));
    auto coerced = coerce_value(symbol->leaf.type, value);
    if (!coerced) co_return std::unexpected(bad_input(coerced.error()));
    auto writing = (*client)->write({{std::move(*symbol), std::move(*coerced)}});
    auto done = co_await std::move(writing);
    if (!done) {
        // Unlike the reads, a failed write discards the client only when the connection was
        // closed; after any other refusal the session is kept.
        if (done.error().cause() == ostra::protocol::Cause::Closed) co_await inner->drop();
        co_return std::unexpected(CommandError(done.error()));
    }
    co_return std::expected<void, CommandError>{};
}

asio::awaitable<void> SecureDevice::close() {
    auto inner = inner_;
    // Waits for a running request to finish before closing. The object stays usable: a later
    // request connects again.
    auto guard = co_await inner->lock.lock();
    co_await inner->drop();
}

#else

// Empty, as this build has no connection state to keep; the constructor ignores both configs.
struct SecureDevice::Inner {};
SecureDevice::SecureDevice(const DeviceConfig&, const SecureRouteConfig&) {}
SecureDevice::~SecureDevice() = default;

namespace {
CommandError no_secure() {
    return CommandError(ErrorKind::Internal, "this build has no secured connection (OpenSSL was not found when it was built): tags by "
                        "name need it");
}
}  // namespace

asio::awaitable<std::expected<std::vector<SecureDevice::Value>, CommandError>> SecureDevice::read(std::vector<std::string>) {
    co_return std::unexpected(no_secure());
}
asio::awaitable<std::expected<std::vector<SecureDevice::Typed>, CommandError>> SecureDevice::read_typed(
    std::vector<std::string>) {
    co_return std::unexpected(no_secure());
}
asio::awaitable<std::expected<void, CommandError>> SecureDevice::write(std::string, Json) {
    co_return std::unexpected(no_secure());
}
asio::awaitable<void> SecureDevice::close() { co_return; }

#endif

}  // namespace vantrel
