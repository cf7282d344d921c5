#pragma once
// The CLI's polling commands (watch, record, publish) run one sink on the same
// device session the backend uses: its poll loop, reconnect and overrun rule.
#include <functional>
#include <memory>

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>

#include "vantrel/device_link.hpp"
#include "vantrel/device_session.hpp"
#include "vantrel/secure_device.hpp"

namespace vantrel::cli {

struct SessionRunOptions {
    DeviceConfig config;
    std::shared_ptr<EventSink> states;  // the link's state changes
    // Called once the poll ended (sink done, Ctrl+C or SIGTERM), before the link closes.
    std::function<asio::awaitable<void>()> after;
    // Called when the first connection failed, instead of the usual report; returns the exit code.
    std::function<int(const ostra::protocol::ProtocolError&)> on_connect_failed;
    // The route the tags by name go over (--protocol secure or auto); none: addresses only.
    std::shared_ptr<SecureDevice> secure = {};
};

// Opens the link, attaches the sink and runs until the sink is done or a signal comes.
// Returns kOk, or the code of a first connection that failed.
int run_one_sink(asio::io_context& io, const SessionRunOptions& o, std::shared_ptr<SessionSink> sink);

}  // namespace vantrel::cli
