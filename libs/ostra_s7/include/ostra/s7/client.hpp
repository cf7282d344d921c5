#pragma once
// One live S7 connection. Every operation holds the client's lock for its
// whole exchange, so requests and replies never interleave.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/strand.hpp>

#include "ostra/protocol/error.hpp"
#include "ostra/protocol/traits.hpp"
#include "ostra/s7/async_mutex.hpp"
#include "ostra/s7/types.hpp"

namespace ostra::s7 {

using protocol::ProtocolError;
using protocol::Result;

struct S7Config {
    std::string id;
    std::string host;
    std::uint16_t port = 102;
    std::uint8_t rack = 0;
    std::uint8_t slot = 1;
    std::uint64_t poll_interval_ms = 1000;
    // Bound on every step of connecting and on every exchange; 0 means none.
    std::uint64_t timeout_ms = 5000;
};

// Like every Asio I/O object, a client must be released before the runtime
// (io_context or pool) it was connected on is destroyed.
class S7Client {
public:
    using Config = S7Config;
    using Tag = S7Tag;
    using Value = S7Value;
    using Values = std::vector<std::optional<S7Value>>;

    static asio::awaitable<Result<std::shared_ptr<S7Client>>> connect(const S7Config& config);
    asio::awaitable<void> disconnect();

    // One value per tag in tag order; a tag the PLC refused has none.
    asio::awaitable<Result<Values>> read(std::vector<S7Tag> tags);
    // The same, with the reason for every tag that has no value.
    struct ReadItem {
        std::optional<S7Value> value;
        std::string error;  // e.g. "item error 0x0a (object does not exist)"; empty with a value
    };
    asio::awaitable<Result<std::vector<ReadItem>>> read_items(std::vector<S7Tag> tags);
    asio::awaitable<Result<void>> write(S7Tag tag, S7Value value);

    asio::awaitable<Result<CpuInfo>> read_cpu_info();
    asio::awaitable<Result<PlcMode>> read_plc_mode();
    asio::awaitable<Result<DiagBuffer>> read_diag_buffer();
    asio::awaitable<Result<std::vector<BlockListEntry>>> list_blocks();
    asio::awaitable<Result<std::vector<std::uint8_t>>> upload_block(BlockType type, std::uint16_t number);
    asio::awaitable<Result<void>> delete_block(BlockType type, std::uint16_t number);

    std::uint16_t pdu_size() const { return pdu_size_; }
    bool connected() const;

    struct Inner;
    S7Client(std::shared_ptr<Inner> inner, std::uint16_t pdu_size, std::uint64_t timeout_ms);
    ~S7Client();

private:
    template <class T, class Body>
    asio::awaitable<Result<T>> locked(Body body);

    AsyncMutex lock_;
    std::shared_ptr<Inner> inner_;
    std::uint16_t pdu_size_;
    std::uint64_t timeout_ms_;
};

static_assert(protocol::ProtocolClient<S7Client>);

}  // namespace ostra::s7
