#pragma once
// A session of the CPUs' symbolic protocol over the secured connection: made
// by CreateObject, confirmed by echoing the CPU's ServerSessionVersion, then
// reads, writes and explores with the request counters the CPU checks. The
// CPU's refusals and its SystemEvent notice come back as errors with kinds.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "ostra/s7/plus/frame.hpp"
#include "ostra/s7/plus/messages.hpp"
#include "ostra/s7/plus/session.hpp"
#include "secure/secure_link.hpp"

namespace ostra::s7::secure {

// One item of a read: its value, or the CPU's refusal of it.
struct ItemResult {
    std::optional<plus::PValue> value;
    std::optional<plus::ReturnValue> error;
};

// The error for a refused item, with the fix a user acts on.
ProtocolError item_error(const plus::ReturnValue& rv);
// The error for a request the CPU refused as a whole.
ProtocolError request_error(std::string_view what, const plus::ReturnValue& rv);

class PlusSession {
public:
    static asio::awaitable<Result<std::shared_ptr<PlusSession>>> open(SecureConfig config);

    // Values by access sequence, in the items' order, split to the CPU's limit per request.
    asio::awaitable<Result<std::vector<ItemResult>>> read(std::vector<plus::ItemAddress> items);
    // Writes; one entry per item: nothing when written, else the CPU's refusal.
    asio::awaitable<Result<std::vector<std::optional<plus::ReturnValue>>>> write(std::vector<plus::ItemAddress> items,
                                                                                 std::vector<plus::PValue> values);
    asio::awaitable<Result<plus::ExploreReply>> explore(plus::ExploreRequest request);
    // A request that keeps an idle session open: reads the CPU's protection level.
    asio::awaitable<Result<void>> keep_alive();
    // Ends the session and the secured connection cleanly.
    asio::awaitable<void> close();

    std::uint32_t session_id() const { return session_; }
    // Items per request the CPU accepts (its system limits; 20 when it gave none).
    std::size_t read_limit() const { return read_limit_; }
    std::size_t write_limit() const { return write_limit_; }
    // The CPU's order number and firmware, "1;6ES7 511-1AK00-0AB0;V2.9", as its session names them.
    const std::string& cpu_version() const { return cpu_version_; }
    SecureLink& link() { return *link_; }

    explicit PlusSession(std::shared_ptr<SecureLink> link) : link_(std::move(link)) {}

private:
    // One request, its reply's data (header onwards); the CPU's SystemEvent and
    // a session it ends are errors, and leave the session unusable.
    asio::awaitable<Result<plus::Bytes>> exchange(plus::Version version, plus::Bytes data, std::uint16_t seq);
    asio::awaitable<Result<plus::Pdu>> next_pdu();
    plus::RequestHeader header(plus::Function f);
    plus::Tail tail(plus::Function f);

    std::shared_ptr<SecureLink> link_;
    std::uint64_t timeout_ms_ = 5000;
    std::uint32_t session_ = plus::kNullSession;
    plus::SessionCounters counters_;
    std::size_t read_limit_ = 20;
    std::size_t write_limit_ = 20;
    std::string cpu_version_;
    plus::Bytes pending_;   // decrypted bytes not yet part of a frame
    plus::PduAssembler assembler_;
    std::optional<ProtocolError> ended_;
};

}  // namespace ostra::s7::secure
