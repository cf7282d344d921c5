#pragma once
// A command's one deadline over all its exchanges. Each exchange has its own
// limit as well; where a CPU decides how many exchanges there are (an answer
// in parts), only the deadline keeps the command from running on.
#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "client/connection.hpp"

namespace ostra::s7 {

struct Budget {
    using Clock = std::chrono::steady_clock;
    std::uint64_t step_ms = 0;           // each exchange's limit; 0: none
    std::optional<Clock::time_point> until;  // the command's end, when it has one
    std::uint64_t span_ms = 0;           // the command's whole limit, where it is not step_ms; for the text

    // The limit of the next exchange: its own, cut to what is left; nullopt when nothing is left.
    std::optional<std::uint64_t> next() const {
        if (!until) return step_ms;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now()).count();
        if (left <= 0) return std::nullopt;
        return step_ms == 0 ? std::uint64_t(left) : std::min(step_ms, std::uint64_t(left));
    }
    bool spent() const { return until && Clock::now() >= *until; }
    ProtocolError ran_out() const {
        return {protocol::Cause::Timeout,
                "not done within the time limit of " + std::to_string(span_ms ? span_ms : step_ms) + " ms"};
    }
    // At most grace_ms, even after the deadline: for the request that frees what an operation holds in the CPU.
    std::uint64_t or_grace(std::uint64_t grace_ms) const {
        if (!until) return step_ms;
        const auto grace = step_ms == 0 ? grace_ms : std::min(step_ms, grace_ms);
        return std::max(next().value_or(0), grace);
    }
};

// How many exchange limits a command may take in all when its caller set no deadline: an answer
// in parts the CPU keeps sending ("more follows") ends there, not after thousands of parts.
inline constexpr std::uint64_t kPartsSpan = 10;

// A command's budget, taken when it starts: the caller's deadline (end_by), else kPartsSpan
// times the exchange limit from now; none when the exchanges have no limit either.
inline Budget command_budget(std::uint64_t timeout_ms, std::optional<Budget::Clock::time_point> deadline) {
    if (deadline || timeout_ms == 0) return {timeout_ms, deadline};
    const auto span = timeout_ms * kPartsSpan;
    return {timeout_ms, Budget::Clock::now() + std::chrono::milliseconds(span), span};
}

// A step of connecting: its own limit, cut to what is left of the deadline (1 ms when nothing is).
inline std::uint64_t step_ms(const S7Config& cfg) {
    return Budget{cfg.timeout_ms, cfg.deadline}.next().value_or(1);
}

// One exchange within the budget; a time-out that spent the command's time says so.
inline asio::awaitable<Result<wire::ByteSpan>> exchange_within(S7Client::Inner& inner, wire::ByteSpan pdu,
                                                               Budget budget, bool keep_on_timeout) {
    const auto ms = budget.next();
    if (!ms) co_return protocol::fail(budget.ran_out());
    auto reply = co_await inner.exchange(pdu, *ms, keep_on_timeout);
    if (!reply && reply.error().cause() == protocol::Cause::Timeout && budget.spent())
        co_return protocol::fail(budget.ran_out());
    co_return reply;
}

}  // namespace ostra::s7
