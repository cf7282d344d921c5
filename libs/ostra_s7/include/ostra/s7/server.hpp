#pragma once
// The simulated PLC: an S7 server on a TCP port that holds PLC-like memory
// (one byte image per area and per data block) and answers any S7 client.
//
// Life cycle: start() binds and spawns the accept loop, on the caller's
// executor or, with threads set in the options, on threads of the server's own;
// every accepted connection runs as its own detached task, on one strand. stop()
// ends the accept loop (new connections are refused) while clients already
// connected keep being served until they close, or until close_connections().
// There is no restart: start a new server instead.
//
// A connection must finish its handshake (connection request, then setup)
// within 5 s of being accepted, and every later frame within 10 s of its first
// byte (both set in the options); otherwise it is closed. Receive buffers grow
// only with bytes received.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "ostra/protocol/error.hpp"
#include "ostra/s7/types.hpp"

namespace ostra::s7 {

namespace wire {
class FrameReader;
}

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

// The kind of CPU the simulator plays: which TSAPs it accepts, the PDU it
// grants, the size of its I, Q and M areas and who it says it is.
enum class CpuFamily : std::uint8_t {
    S7300,       // rack 0 slot 2, PDU 240
    S7400,       // rack 0 slot 2, PDU 480
    S71200,      // rack 0 slot 0 or 1, PDU 480
    S71500,      // rack 0 slot 0 or 1, PDU 960 (the default)
    S7200Smart,  // remote TSAP 03.00, or rack 0 slot 1; PDU 240
    S7200,       // through a CP243-1: TSAPs 4D.57 both ways; PDU 240
    Logo,        // TSAPs 01.00 to 02.00 or 10.00 to 20.00; PDU 240
};
// "s7-300", "s7-400", "s7-1200", "s7-1500", "s7-200-smart", "s7-200", "logo".
std::string_view cpu_family_name(CpuFamily family);
std::optional<CpuFamily> parse_cpu_family(std::string_view name);
// Every name parse_cpu_family accepts, in the enum's order.
std::vector<std::string> cpu_family_names();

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
// A family's identity: its order number pattern and module names. The default
// S7ServerIdentity is the S7-1500's.
S7ServerIdentity family_identity(CpuFamily family);

// A data block that exists from the start: zeros, or its bytes as downloaded.
struct S7ServerDataBlock {
    std::uint16_t number = 1;
    std::uint32_t size = 0;           // bytes, 1 to 65536
    std::vector<std::uint8_t> bytes{};  // its first bytes, at most size; empty: all zeros
    // Optimized access: listed, but reads and writes by address are refused (error 0x05).
    bool optimized = false;
    bool operator==(const S7ServerDataBlock&) const = default;
};

// A code block the simulated CPU lists and uploads beside its data blocks.
struct S7ServerCodeBlock {
    BlockType type = BlockType::FC;
    std::uint16_t number = 1;
    std::string name;  // at most 8 characters reach the block
    bool operator==(const S7ServerCodeBlock&) const = default;
};

struct S7ServerOptions {
    // IPv4 or IPv6 literal to listen on; tests use "127.0.0.1".
    std::string bind_address = "0.0.0.0";
    // Upper bound on the memory that client writes may allocate, all images together.
    std::size_t client_memory_limit = std::size_t(64) << 20;
    CpuFamily family = CpuFamily::S71500;
    // Empty: the family's identity.
    std::optional<S7ServerIdentity> identity;
    // Data blocks besides those the start points create, before the points are stored; a later
    // entry for the same number wins, and a cold restart restores their bytes.
    std::vector<S7ServerDataBlock> data_blocks;
    // Off: every read and write is refused with error 0x8104, as an S7-1200/1500 without PUT/GET access.
    bool put_get = true;
    // 1 none, 2 write protection (writes, uploads, deletes and CPU control refused), 3 read and write protection.
    std::uint8_t protection_level = 1;
    // The password that lifts the protection for one connection (user data "set password"); empty: none.
    std::string password;
    // Connection resources by the type in the remote TSAP (01 PG, 02 OP; 03 and fixed pairs count only
    // against max_connections); beyond them the connection request is answered with a disconnect request.
    // The largest value: no limit of their own.
    std::size_t max_pg_connections = SIZE_MAX;
    std::size_t max_op_connections = SIZE_MAX;
    // Code blocks besides the OB1 every simulated CPU holds.
    std::vector<S7ServerCodeBlock> code_blocks;
    // Clients served at once; the next is closed as soon as it connects (a large CPU's connection resources).
    std::size_t max_connections = 64;
    // Time from accept to the end of the setup, and from a frame's first byte to its last.
    std::uint32_t handshake_limit_ms = 5000;
    std::uint32_t frame_limit_ms = 10000;
    // 0: everything runs on the caller's executor. N: the server runs N threads of its own, each with
    // its own event loop, and gives each connection to one of them in turn, so a round trip never
    // wakes a second thread. They end when the server object goes (never release it on one of them).
    std::size_t threads = 0;
    // Serves a connection that asks for the secured route (InitSSL right after the connection confirm)
    // from that request on, with the socket and its frame reader. Unset, such a connection is closed.
    std::function<asio::awaitable<void>(asio::ip::tcp::socket&, wire::FrameReader&, std::span<const std::uint8_t>)>
        secure;
};

class S7Server {
public:
    // Binds, fills the memory with the points in order (a later point overwrites
    // an earlier one where they overlap) and starts serving. A failed bind gives the
    // operating system's text, e.g. "Address already in use (os error 98)", with the cause
    // address_in_use when the port is taken; options out of range give bad_input.
    // Port 0 lets the system choose; port() tells which.
    static asio::awaitable<ostra::protocol::Result<std::shared_ptr<S7Server>>> start(
        std::vector<S7ServerPoint> points, std::uint16_t port, S7ServerOptions options);
    // With default options. Not a default argument: g++ 12 destroys a defaulted
    // argument of a coroutine twice when the call stands inside co_await.
    static asio::awaitable<ostra::protocol::Result<std::shared_ptr<S7Server>>> start(
        std::vector<S7ServerPoint> points, std::uint16_t port) {
        return start(std::move(points), port, S7ServerOptions{});
    }

    // Ends the accept loop and closes the listening socket; a second call does nothing.
    asio::awaitable<void> stop();
    // Closes every connection being served, as a PLC switched off does; their
    // clients see the link end at their next request or at once.
    asio::awaitable<void> close_connections();

    // Encodes the value into the memory at the tag's address: Byte, Word, DWord
    // and Real big-endian, Bool as the one bit, String as an S7 string of
    // maximum length 254. A data block is created or grown to hold the value;
    // bytes beyond an area's size are dropped.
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
    // Data block numbers that exist, ascending.
    std::vector<std::uint16_t> data_blocks() const;
    // Creates data block number with size bytes of zeros; an existing one takes the new size and keeps
    // the bytes that fit. Clients read and write only data blocks that exist, within their size.
    std::expected<void, std::string> create_db(std::uint16_t number, std::uint32_t size);
    CpuFamily family() const;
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
