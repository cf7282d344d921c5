#include "cli_session.hpp"

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "cli_common.hpp"

namespace vantrel::cli {

std::shared_ptr<SecureDevice> secure_device(const ConnectionOptions& conn, const SecureOptions& o) {
    SecureRouteConfig route;
    route.protocol = o.protocol;
    route.trust_file = o.trust_file;
    route.ca_file = o.ca_file;
    route.accept_new_cert = o.accept_new_cert;
    return std::make_shared<SecureDevice>(DeviceConfig{conn.config, true}, route);
}

int run_one_sink(asio::io_context& io, const SessionRunOptions& o, std::shared_ptr<SessionSink> sink) {
    int code = kOk;
    bool stopping = false;
    auto link = std::make_shared<DeviceLink>("cli", o.config, io.get_executor(), o.states);
    auto session = std::make_shared<DeviceSession>("cli", io.get_executor(), nullptr);
    asio::signal_set signals(io, SIGINT, SIGTERM);
    asio::steady_timer check(io);
    signals.async_wait([&](const std::error_code& ec, int) {
        if (ec) return;
        stopping = true;
        check.cancel();
    });
    auto body = [&]() -> asio::awaitable<void> {
        constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);
        if (auto opened = co_await link->open(); !opened) {
            code = o.on_connect_failed ? o.on_connect_failed(opened.error()) : report(opened.error());
            if (o.after) co_await o.after();
            co_return;
        }
        session->set_link(link);
        session->set_secure(o.secure);
        session->attach("cli", sink);
        session->start();
        while (!stopping && !sink->done()) {
            check.expires_after(std::chrono::milliseconds(50));
            co_await check.async_wait(kTuple);
        }
        session->close();
        if (o.after) co_await o.after();
        if (o.secure) co_await o.secure->close();
        co_await link->close();
    };
    asio::co_spawn(io, body(), [&](std::exception_ptr e) {
        if (e) code = report_escaped(e);
        // However the body ended, the wait for Ctrl+C would keep the runtime, and the command, going.
        signals.cancel();
    });
    io.run();
    return code;
}

}  // namespace vantrel::cli
