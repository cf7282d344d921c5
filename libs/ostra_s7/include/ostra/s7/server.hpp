#pragma once
// The simulated PLC: an S7 server on a TCP port that holds PLC-like memory
// (one byte image per area and per data block) and answers any S7 client.
//
// Life cycle: start() binds and spawns the accept loop on the caller's
// executor; every accepted connection runs as its own detached task. stop()
// ends the accept loop (new connections are refused) while clients already
// connected keep being served until they close. There is no restart: start a
// new server instead.
//
// A connection must finish its handshake (connection request, then setup)
// within 5 s of being accepted, and every later frame within 10 s of its first
// byte (both set in the options); otherwise it is closed. Receive buffers grow
// only with bytes received.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "ostra/s7/types.hpp"

namespace ostra::s7 {

// Where a tag lives in the simulator's memory: the wire area code and the
// absolute bit address. The bit is folded in, so DB1.DBX0.9 is bit 1 of byte 1.
struct TagCoord {
    std::uint8_t area_code = 0x84;   // 0x84 DB, 0x81 I, 0x82 Q, 0x83 M, 0x1D T, 0x1C C
    std::uint16_t db_number = 0;     // 0 outside data blocks
    std::uint32_t bit_address = 0;   // byte offset * 8 + bit
    S7DataType data_type = S7DataType::Byte;

    static TagCoord from_tag(const S7Tag& tag);
    std::uint32_t byte_offset() const { return bit_address >> 3; }
    std::uint8_t bit() const { return std::uint8_t(bit_address & 7); }
    bool operator==(const TagCoord&) const = default;
};

// One initial value of the simulator, as the command layer hands it over.
struct S7ServerPoint {
    S7Tag tag;
    S7Value value;
};

// Who the simulated CPU says it is, in its status lists. Empty texts stay empty.
struct S7ServerIdentity {
    std::string as_name = "SIMULATOR";                  // name of the automation system (station)
    std::string module_name = "S7-1500 SIM";            // name of the CPU module
    std::string module_type = "S7 Simulator";           // module type name
    std::string order_number = "6ES7 000-0SI00-0AB0";   // 20 characters at most
    std::string serial_number = "SIM-000001";
    std::string firmware_version = "V1.0.0";            // "Vmajor.minor.patch"
    std::string plant_id;
    std::string copyright = "Vantrel simulator";
    std::string memory_card_serial;
    bool operator==(const S7ServerIdentity&) const = default;
};

// A code block the simulated CPU lists and uploads beside its data blocks.
struct S7ServerCodeBlock {
    BlockType type = BlockType::FC;
    std::uint16_t number = 1;
    std::string name;  // at most 8 characters reach the block
    bool operator==(const S7ServerCodeBlock&) const = default;
};

// A data block the simulated CPU holds from the start, with its bytes as downloaded.
struct S7ServerDataBlock {
    std::uint16_t number = 1;
    std::vector<std::uint8_t> bytes;  // its whole length; at most 65536
    bool operator==(const S7ServerDataBlock&) const = default;
};

struct S7ServerOptions {
    // IPv4 or IPv6 literal to listen on; tests use "127.0.0.1".
    std::string bind_address = "0.0.0.0";
    // Upper bound on the memory that client writes may allocate, all images together.
    std::size_t client_memory_limit = std::size_t(64) << 20;
    S7ServerIdentity identity;
    // Code blocks besides the OB1 every simulated CPU holds.
    std::vector<S7ServerCodeBlock> code_blocks;
    // Data blocks created at start, before the points are stored; a cold restart restores them.
    std::vector<S7ServerDataBlock> data_blocks;
    // Clients served at once; the next is closed as soon as it connects (a large CPU's connection resources).
    std::size_t max_connections = 64;
    // Time from accept to the end of the setup, and from a frame's first byte to its last.
    std::uint32_t handshake_limit_ms = 5000;
    std::uint32_t frame_limit_ms = 10000;
};

class S7Server {
public:
    // Binds, fills the memory with the points in order (a later point overwrites
    // an earlier one where they overlap) and starts serving. The error is the
    // operating system's text of the failed bind, e.g. "Address already in use (os error 98)".
    // Port 0 lets the system choose; port() tells which.
    static asio::awaitable<std::expected<std::shared_ptr<S7Server>, std::string>> start(
        std::vector<S7ServerPoint> points, std::uint16_t port, S7ServerOptions options);
    // With default options. Not a default argument: g++ 12 destroys a defaulted
    // argument of a coroutine twice when the call stands inside co_await.
    static asio::awaitable<std::expected<std::shared_ptr<S7Server>, std::string>> start(
        std::vector<S7ServerPoint> points, std::uint16_t port) {
        return start(std::move(points), port, S7ServerOptions{});
    }

    // Ends the accept loop and closes the listening socket; a second call does nothing.
    asio::awaitable<void> stop();

    // Encodes the value into the memory at the tag's address: Byte, Word, DWord
    // and Real big-endian, Bool as the one bit, String as an S7 string of
    // maximum length 254. Bytes beyond the addressable range are dropped.
    asio::awaitable<void> set_value(const S7Tag& tag, const S7Value& value);
    // Sets or clears the tag's bit, whatever the tag's data type.
    asio::awaitable<void> set_bool(const S7Tag& tag, bool active);
    // Both setters leave alone what a client wrote: such a point is held, so a
    // value written by a client stays, until it is released.
    bool held(const S7Tag& tag) const;
    // Stores the value as a client's write would: the point is held from then on.
    asio::awaitable<void> hold_value(const S7Tag& tag, const S7Value& value);
    void release(const S7Tag& tag);
    void release_all();
    // The points received at start that a client wrote since, in start order.
    std::vector<S7Tag> held_points() const;
    // The points received at start, in start order.
    const std::vector<S7Tag>& points() const;
    // "<address>:<port>" of every connection being served, in the order they came.
    std::vector<std::string> client_endpoints() const;

    // The value the memory now holds at the tag, decoded as the tag's data type
    // (a String tag reads an S7 string there), or why those bytes hold none. For status output and tests.
    std::expected<S7Value, std::string> read_value(const S7Tag& tag) const;
    // Data block numbers that hold any stored byte, ascending.
    std::vector<std::uint16_t> data_blocks() const;
    // False while the CPU is in STOP (or starting up): the program, and with it
    // any signal generator feeding the memory, pauses.
    bool program_running() const;
    // "RUN", "STOP" or "STARTUP".
    std::string mode_name() const;

    std::uint16_t port() const;
    const std::string& bind_address() const;
    // "<bind address>:<port>", as log lines show it.
    std::string endpoint_text() const;
    // True from start until stop.
    bool running() const;
    // Points received at start, duplicates included.
    std::size_t point_count() const;
    // Connections currently being served.
    std::size_t connection_count() const;

    struct State;
    explicit S7Server(std::shared_ptr<State> state);
    ~S7Server();
    S7Server(const S7Server&) = delete;
    S7Server& operator=(const S7Server&) = delete;

private:
    std::shared_ptr<State> state_;
};

}  // namespace ostra::s7
