#pragma once
// Names of a block's members, as an engineer writes them ("Motor".data.speed,
// "Line2".recipe[3].temp), to the access sequence and CRC a read or write sends;
// the rows a browse lists; and the per-item errors a CPU gives, with their fixes.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostra/s7/plus/messages.hpp"
#include "ostra/s7/plus/type_info.hpp"
#include "ostra/s7/plus/value_convert.hpp"

namespace ostra::s7::plus {

// One step of a name below its block: a member, with the indices written after it.
struct NamePart {
    std::string name;
    std::vector<std::int32_t> index;
    bool operator==(const NamePart&) const = default;
};

struct SymbolName {
    std::string block;  // without quotes
    std::vector<NamePart> parts;
    bool operator==(const SymbolName&) const = default;
};

// `"Motor".data.speed`, `Motor.data.speed`, `"Line2".recipe[3].temp`, `"DB".a[1,2]`,
// `"DB"."my member".x`, and a PLC tag of the I, Q or M area alone: `"Start"` (no parts).
// The error is the text a user reads.
std::expected<SymbolName, std::string> parse_symbol_name(std::string_view text);

// A block as browsed: its name and number, where its values are, and its members.
struct BrowsedBlock {
    std::string name;
    std::uint16_t number = 0;   // a DB's number; 0 for the I, Q and M areas
    std::uint32_t area = 0;     // kDbBase + number, or an I/Q/M area id
    std::uint32_t sub_area = 0; // DB.ValueActual, or the areas' ControllerArea.ValueActual
    std::vector<SymbolNode> members;
};

// The block's area and sub-area for DB n.
BrowsedBlock data_block(std::string name, std::uint16_t number, std::vector<SymbolNode> members);

enum class ControllerArea : std::uint8_t { Input, Output, Marker };
// The PLC tags of an I, Q or M area, from its type info (kInputTypeInfo and the like).
BrowsedBlock controller_area(ControllerArea area, std::vector<SymbolNode> tags);
bool is_controller_area(const BrowsedBlock& block);

// What a name reaches: where to read it and what it holds.
struct ResolvedSymbol {
    std::string name;          // as written, normalised: "Motor".data.speed
    ItemAddress address;       // CRC, area, sub-area and LIDs
    LeafType leaf;
    std::uint8_t soft_type = 0;
    bool read_only = false;
    bool hmi_accessible = true;
};

enum class SymbolFault : std::uint8_t {
    BadName,          // the text is not a name
    UnknownBlock,     // no block of that name was browsed
    UnknownMember,    // the block or struct has no member of that name
    BadIndex,         // indices where there is no array, the wrong count, or out of bounds
    NotElementary,    // the name reaches a struct, not a value
    UnknownType,      // a member of a type this program cannot show
    ProgramChanged,   // the CPU says the symbol's CRC no longer matches
    NotAccessible,    // hidden from HMI access
    ReadOnly,         // not writable from HMI
    AccessLevel,      // the CPU's protection level forbids it
    NotFound,         // the CPU has no such object
    Refused,          // another refusal by the CPU
    BadValue,         // the value does not fit the member
};

struct SymbolError {
    SymbolFault fault = SymbolFault::BadName;
    std::string text;  // what went wrong
    std::string fix;   // what to do about it; empty where nothing helps
    bool operator==(const SymbolError&) const = default;
};

std::string_view symbol_fault_name(SymbolFault f);

// The name in the blocks browsed; case-insensitive, as the CPU's names are.
std::expected<ResolvedSymbol, SymbolError> resolve_symbol(const std::vector<BrowsedBlock>& blocks, const SymbolName& name);
std::expected<ResolvedSymbol, SymbolError> resolve_symbol(const std::vector<BrowsedBlock>& blocks, std::string_view text);

// "8A0E0001.A.3": area, then the LIDs, in hex, as the engineering tool shows access ids.
std::string access_text(const ItemAddress& address);

// One row of a browse: every member, structs and arrays included, in declaration order.
struct BrowseRow {
    std::string name;          // "Motor".data.speed
    std::string type;          // "Real", "String[20]", "Array[0..9] of Bool", "Struct"
    std::string access;        // access_text of the member's own address
    std::uint32_t crc = 0;
    std::size_t depth = 0;     // 0 for the block's own members
    bool is_struct = false;
    bool is_array = false;
    bool hmi_accessible = true;
    bool hmi_visible = true;
    bool read_only = false;
};
std::vector<BrowseRow> browse_rows(const BrowsedBlock& block);

// A CPU's answer for one item as an error with its kind and fix.
SymbolError item_error(const ReturnValue& rv, std::string_view name);

// The exact text of the CRC refusal.
inline constexpr std::string_view kProgramChanged = "the PLC's program changed: browse again";

}  // namespace ostra::s7::plus
