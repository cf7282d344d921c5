// The session password: given once per connection, dropped on request.
#include <variant>

#include "client/client_locked.hpp"
#include "client/operation.hpp"
#include "wire/password.hpp"
#include "wire/user_data.hpp"

namespace ostra::s7 {

using asio::awaitable;
using namespace wire;

namespace {
constexpr Operation kOpPassword{"Password"};

// Both operations end here: one exchange, then the reply must parse as a user data answer, then
// its error code must be zero. Failures go back without an operation name, which the callers add.
awaitable<Result<std::monostate>> send_security(S7Client::Inner& inner, const Bytes& pdu, std::uint64_t timeout_ms) {
    auto reply = co_await inner.exchange(pdu, timeout_ms);
    if (!reply) co_return protocol::fail(reply.error());
    auto a = parse_user_data_answer(*reply);
    if (!a) co_return protocol::fail(a.error());
    // Accepted with an empty data section; only the parameter's error code refuses.
    if (a->param.error != 0) co_return protocol::fail(user_data_refusal(*a));
    co_return std::monostate{};
}
}  // namespace

awaitable<Result<void>> S7Client::set_password(std::string password) {
    // The body may hold password by reference: this coroutine stays suspended until locked has
    // finished with it.
    auto r = co_await locked<std::monostate>([&](Inner& inner) -> awaitable<Result<std::monostate>> {
        // Encoding comes before counter.take(), so a password that cannot be encoded uses up no
        // PDU reference and sends nothing.
        auto encoded = encode_password(password);
        if (!encoded) co_return protocol::fail(ProtocolError::bad_input(encoded.error()));
        co_return co_await send_security(inner, build_set_password(inner.counter.take(), *encoded), timeout_ms_);
    });
    if (!r) co_return protocol::fail(r.error().in(kOpPassword.name));
    co_return Result<void>{};
}

awaitable<Result<void>> S7Client::clear_password() {
    auto r = co_await locked<std::monostate>([&](Inner& inner) -> awaitable<Result<std::monostate>> {
        co_return co_await send_security(inner, build_clear_password(inner.counter.take()), timeout_ms_);
    });
    // The name is added outside locked so that its own "not connected" failure carries it too.
    if (!r) co_return protocol::fail(r.error().in(kOpPassword.name));
    co_return Result<void>{};
}

}  // namespace ostra::s7
