#pragma once
// The simulator's symbolic side as pure logic: from the layout library's parsed
// DBs, the objects a CPU shows over the secured route (the program's DB list, the
// type info with access ids in declaration order and symbol CRCs of its own), and
// the answers to InitSSL, CreateObject, the version echo, Explore,
// GetMultiVariables and SetMultiVariables, with the CPU's errors. No sockets:
// the caller moves the PDUs' data to and from the TLS connection.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ostra/layout/declarations.hpp"
#include "ostra/s7/plus/frame.hpp"
#include "ostra/s7/plus/symbols.hpp"

namespace ostra::s7::plus {

// One parsed source file.
struct SourceFile {
    std::string name;  // for error texts
    std::vector<layout::BlockDecl> blocks;
};

struct SymbolicCpuOptions {
    // Attribute 319 of the session's version: "1;<order number> ;V<firmware>".
    std::string paom = "1;6ES7 516-3AN02-0AB0 ;V2.9";
    std::uint32_t item_limit = 50;   // tags per request, as the system limits report it
    bool write_protected = false;    // the protection level forbids writes
};

// A PDU's data to send back, and whether the connection ends after it.
struct CpuAnswer {
    Version version = Version::V2;
    Bytes data;
    bool close = false;
};

// One element's place in a DB's image.
struct SimLeaf {
    std::uint32_t byte = 0;
    std::uint8_t bit = 0;
    LeafType leaf;
};

// A served DB: its members' tree, its memory and where each element lives.
struct SimDb {
    std::string name;
    std::uint16_t number = 0;
    std::vector<std::uint8_t> image;
    std::map<std::string, SimLeaf> leaves;  // by element path, letters folded, quotes and blanks dropped
    std::vector<SymbolNode> members;
};

// One CPU for every connection to it: its memory and sessions are shared, so the
// caller serializes calls (one strand, or a lock around handle()).
class SymbolicCpu {
public:
    // Serves every DATA_BLOCK of the files. A DB's number comes from numbers (by
    // name, case-insensitive), else from its own "DB n" name; one with neither, a
    // type the files do not declare or a name given twice is an error naming it.
    static std::expected<SymbolicCpu, std::string> from_layout(const std::vector<SourceFile>& files,
                                                               const std::map<std::string, std::uint16_t>& numbers,
                                                               SymbolicCpuOptions options = {});

    // One request's data as the frames carried it. A request that cannot be read
    // gets the CPU's SystemEvent, and the connection is to be closed.
    CpuAnswer handle(Version version, ByteSpan data);

    // The blocks as a browse of this CPU finds them.
    const std::vector<BrowsedBlock>& blocks() const { return blocks_; }
    // The type-info objects a CPU sends for the container (every DB's and their structs').
    const std::vector<Object>& type_objects() const { return type_objects_; }
    // A DB's memory in the standard layout, where the values live.
    std::vector<std::uint8_t>* image(std::uint16_t db);

    // Values by name, for the simulator's own use (signals, tests).
    std::expected<S7Value, SymbolError> read(std::string_view name) const;
    std::expected<void, SymbolError> write(std::string_view name, const S7Value& value);
    // Marks a member (and what is below it) as the engineering tool's check boxes would.
    std::expected<void, SymbolError> set_access(std::string_view name, bool hmi_accessible, bool writable);

    // The session the last CreateObject made.
    std::uint32_t session_id() const { return session_; }

private:
    SymbolicCpu() = default;
    Bytes answer_create_object(const ParsedRequest<CreateObjectRequest>& req);
    Bytes answer_explore(const ParsedRequest<ExploreRequest>& req);
    Bytes answer_get(const ParsedRequest<GetMultiVariablesRequest>& req);
    Bytes answer_set(const ParsedRequest<SetMultiVariablesRequest>& req);
    // program: the CPU's own access, past the HMI flags and the CRC.
    std::expected<PValue, ReturnValue> read_item(const ItemAddress& a, bool program = false) const;
    std::optional<ReturnValue> write_item(const ItemAddress& a, const PValue& v);
    Tail reply_tail(const RequestHeader& h, const Tail& t) const;

    SymbolicCpuOptions options_;
    std::vector<BrowsedBlock> blocks_;
    std::vector<Object> type_objects_;
    std::vector<SimDb> dbs_;
    std::uint32_t session_ = 0;
    std::set<std::uint32_t> sessions_;  // live ones, each connection's own
    std::uint32_t next_session_ = 0x70000C88;  // ids at or above 0x70000000, as TLS-route CPUs give
};

// The CRC this simulator gives a member: the same declaration always gives the same CRC.
std::uint32_t declaration_crc(std::string_view path, std::string_view type_text);

}  // namespace ostra::s7::plus
