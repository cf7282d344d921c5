#pragma once
// One live S7 connection. Every operation holds the client's lock for its
// whole exchange, so requests and replies never interleave.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/strand.hpp>

#include "ostra/protocol/error.hpp"
#include "ostra/async/async_mutex.hpp"
#include "ostra/s7/types.hpp"
#include "ostra/s7/connection_settings.hpp"
#include "ostra/s7/capture.hpp"

namespace ostra::s7 {

using protocol::ProtocolError;
using protocol::Result;

struct S7Config {
    std::string id;
    std::string host;
    std::uint16_t port = 102;
    std::uint8_t rack = 0;
    std::uint8_t slot = 1;
    // Bound on every step of connecting and on every exchange; 0 means none.
    std::uint64_t timeout_ms = 5000;
    // When set, the end of the whole job: connecting and every exchange after it end by then,
    // however many parts the CPU sends. A one-shot command sets it timeout_ms from its start.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    // PDU size asked for in the setup; the CPU may grant less (S7-400 and
    // S7-1500 grant up to 960), and every request is planned for the grant.
    std::uint16_t pdu_size = 480;
    // The family whose TSAPs are tried when no remote TSAP is given; rack and
    // slot are the caller's (family_preset() has the family's usual ones).
    std::optional<Family> family;
    // High byte of the remote TSAP formed from rack and slot.
    ConnectionType connection_type = ConnectionType::PG;
    // Explicit TSAPs; empty means 01.00 (or the family's) and the one rack and slot give.
    Tsap local_tsap;
    Tsap remote_tsap;
    // Where every frame of the connection is recorded, when set.
    std::shared_ptr<CaptureFile> capture;
    // The session password given right after the set-up, when not empty; never logged.
    std::string password;
    // The code page of the PLC's String and Char characters.
    CodePage code_page = CodePage::Windows1252;
};

// The TSAP pairs a connection tries, in order: the explicit remote TSAP, else
// the family's fixed pairs, else the one rack and slot give.
std::vector<TsapPair> tsap_candidates(const S7Config& config);
// What the user should change when the PLC refuses pair: "rack 0, slot 1 (TSAP 01.01)".
std::string tsap_setting_text(const S7Config& config, const TsapPair& pair);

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
        // e.g. "item error 0x0a (object does not exist)" or "not a DateAndTime: the day byte 0x3A is
        // not BCD"; empty with a value
        std::string error;
    };
    asio::awaitable<Result<std::vector<ReadItem>>> read_items(std::vector<S7Tag> tags);
    asio::awaitable<Result<void>> write(S7Tag tag, S7Value value);

    // System status lists, in the standard form. A refusal or a missing answer
    // fails that call only: the connection stays up for the next one.
    asio::awaitable<Result<SzlList>> read_szl(std::uint16_t id, std::uint16_t index);
    asio::awaitable<Result<CpuInfo>> read_cpu_info();
    asio::awaitable<Result<PlcMode>> read_plc_mode();
    asio::awaitable<Result<DiagBuffer>> read_diag_buffer();
    asio::awaitable<Result<ProtectionInfo>> read_protection();
    asio::awaitable<Result<CommCapabilities>> read_comm_capabilities();

    // The block directory. A type the CPU holds no blocks of lists empty.
    asio::awaitable<Result<std::vector<BlockCount>>> read_block_counts();
    asio::awaitable<Result<std::vector<BlockListEntry>>> list_blocks_of_type(BlockType type);
    // Every type in turn, OB to SFB.
    asio::awaitable<Result<std::vector<BlockListEntry>>> list_blocks();
    asio::awaitable<Result<BlockInfo>> read_block_info(BlockType type, std::uint16_t number);
    // The whole block as the CPU sends it (header, code, interface, footer), in
    // as many pieces as it takes; the upload is always closed, even after an error.
    asio::awaitable<Result<std::vector<std::uint8_t>>> upload_block(BlockType type, std::uint16_t number);
    asio::awaitable<Result<void>> delete_block(BlockType type, std::uint16_t number);

    asio::awaitable<Result<PlcDateTime>> read_clock();
    asio::awaitable<Result<void>> set_clock(PlcDateTime time);
    asio::awaitable<Result<void>> cpu_control(CpuCommand command);

    // The session password of a protected CPU (at most eight characters), and
    // dropping it again. The text appears in no error and no log line.
    asio::awaitable<Result<void>> set_password(std::string password);
    asio::awaitable<Result<void>> clear_password();

    std::uint16_t pdu_size() const { return pdu_size_; }
    // The TSAPs the PLC accepted.
    const TsapPair& tsaps() const;
    bool connected() const;
    // From here on every operation ends by this time, however many parts its answers come
    // in (S7Config::deadline, which connect() hands on); nullopt: each operation ends within ten
    // exchange limits from its start (an answer in parts never runs on for as long as the CPU likes).
    void end_by(std::optional<std::chrono::steady_clock::time_point> deadline) { deadline_ = deadline; }

    // Called once when the link is lost: a send or receive failed, the peer
    // closed, or an exchange timed out. The client is then without a
    // connection; reconnecting is the owner's choice. Also watches the idle
    // link, so a closed peer is noticed without traffic. Set it before the
    // client is shared; it runs on the connection's strand and must not block.
    // The reason is not named for an operation: "the PLC closed the connection".
    void on_link_lost(std::function<void(ProtocolError reason)> handler);

    struct Inner;
    S7Client(std::shared_ptr<Inner> inner, std::uint16_t pdu_size, std::uint64_t timeout_ms,
             CodePage code_page = CodePage::Windows1252);
    ~S7Client();

private:
    template <class T, class Body>
    asio::awaitable<Result<T>> locked(Body body);

    async::AsyncMutex lock_;
    std::optional<std::chrono::steady_clock::time_point> deadline_;  // see end_by
    std::shared_ptr<Inner> inner_;
    std::function<void(ProtocolError)> lost_;
    std::uint16_t pdu_size_;
    std::uint64_t timeout_ms_;
    CodePage code_page_;
};

}  // namespace ostra::s7
