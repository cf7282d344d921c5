#pragma once
// Snapshots of a PLC's data by name: the record and its file form, the plan of
// what to read, the files' start values as a snapshot, the comparison of two
// snapshots and the plan of a restore. Pure: the exchanges with a PLC are in
// snapshot_link.hpp.
//
// A member is keyed by its name; its address is one attribute of it, so a
// snapshot whose names come from somewhere else than project files has the same form.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ostra/layout/project.hpp"
#include "ostra/s7/types.hpp"

namespace vantrel::snapshot {

using Json = nlohmann::ordered_json;

// The version of the file form; a reader refuses a higher one.
inline constexpr int kFormatVersion = 1;
// The "format" field of every snapshot file.
inline constexpr std::string_view kFormatName = "vantrel-snapshot";

// What the CPU says it is (status lists 0x0011 and 0x001C).
struct Identity {
    std::string order_number, serial_number, module_type, module_name, as_name, plant_id, firmware_version;
    bool operator==(const Identity&) const = default;
};

// Where a DB stands: whether its members could be read at the files' offsets.
enum class BlockState : std::uint8_t {
    Ok,         // present with the expected length; members read
    Missing,    // the PLC has no such DB
    TooShort,   // shorter in the PLC than expected
    TooLong,    // longer in the PLC than expected
    Optimized,  // optimized access: no absolute addresses to read
    NoNumber,   // the files give it no number
    Failed,     // its length could not be learnt
};
std::string_view state_name(BlockState s);
std::optional<BlockState> state_from_name(std::string_view name);

struct Member {
    std::string name;     // "Motor".data.speed, as the engineering tool writes it
    std::string address;  // DB5.DBD0
    std::string type;     // Real, String[10]
    Json value;           // the CLI's JSON form of the value; null where it was not read
    std::string error;    // why there is no value; empty with one
    bool operator==(const Member&) const = default;
};

// The block information of a DB, where the PLC gives it.
struct BlockInfoPart {
    std::uint32_t load_size = 0;
    std::uint16_t checksum = 0;
    std::string code_date, interface_date;
    bool operator==(const BlockInfoPart&) const = default;
};

struct Block {
    std::string name;
    std::optional<std::uint16_t> number;
    std::optional<std::uint32_t> file_length;  // bytes by the files, where files were used
    std::optional<std::uint32_t> plc_length;   // bytes in the PLC, where it was asked
    BlockState state = BlockState::Ok;
    std::string note;                          // the reason for a state other than Ok
    std::optional<BlockInfoPart> info;
    std::vector<Member> members;               // empty unless the state is Ok
    bool operator==(const Block&) const = default;
};

// Where a snapshot's values come from.
enum class Source : std::uint8_t { Plc, StartValues };

struct Snapshot {
    Source source = Source::Plc;
    std::string taken;                  // UTC, "2027-01-04T10:15:00Z"
    std::string host;                   // the PLC's host as the user gave it; empty for start values
    std::optional<Identity> identity;   // nullopt where the CPU gave none
    std::vector<Block> blocks;
    std::size_t member_count() const;
    bool operator==(const Snapshot&) const = default;
};

// The largest snapshot file read (about 600,000 members), and the deepest nesting: the
// parser takes many times a file's size in memory, most of all for nesting (a file of
// nothing but '[' takes some 75 bytes per byte), so neither is left to the input.
inline constexpr std::size_t kMaxFileBytes = std::size_t(64) << 20;
inline constexpr int kMaxDepth = 32;

Json to_json(const Snapshot& s);
// The error names the field at fault.
std::expected<Snapshot, std::string> from_json(const Json& j);
// Refuses a text over kMaxFileBytes or nested deeper than kMaxDepth before parsing it.
std::expected<Snapshot, std::string> parse_snapshot(std::string_view text);

// What to read: the DBs with their members' addresses, from the files or from a snapshot.
struct PlanMember {
    std::string name, address, type;
    std::optional<ostra::s7::S7Tag> tag;  // nullopt without an absolute address
};
struct PlanBlock {
    std::string name;
    std::optional<std::uint16_t> number;
    std::optional<std::uint32_t> file_length;  // for the record
    std::uint32_t expected_length = 0;         // the length the members' offsets hold for
    bool optimized = false;
    std::vector<PlanMember> members;
};
using Plan = std::vector<PlanBlock>;

// The project's DBs, all of them or those named in only (by name, with or without quotes, or DBn).
// A name in only that no DB has is the error.
std::expected<Plan, std::string> plan_from_project(const ostra::layout::Project& project,
                                                   const std::vector<std::string>& only = {});
// A snapshot's DBs with members, at the length they had in the PLC.
Plan plan_from_snapshot(const Snapshot& s);

// The files' start values, as a PLC holds them after a download of the files.
std::expected<Snapshot, std::string> start_values(const ostra::layout::Project& project,
                                                  const std::vector<std::string>& only = {});

// A DB's state for its length in the PLC (nullopt: the PLC has no such DB).
BlockState length_state(std::optional<std::uint32_t> plc_length, std::uint32_t expected);
std::string state_note(BlockState s, std::optional<std::uint32_t> plc_length, std::uint32_t expected);

// One difference between two sides.
enum class DiffKind : std::uint8_t {
    Value,   // the member's value differs
    OnlyA,   // the member is on side A only
    OnlyB,   // on side B only
    Layout,  // the member's address or type differs
    Block,   // the DB's state or length differs
};
std::string_view diff_kind_name(DiffKind k);
struct Difference {
    DiffKind kind;
    std::string name;     // the member's, or the DB's for Block
    std::string address;  // the member's on the side that has it (A first)
    Json a, b;            // values; for Layout "DB5.DBD0 Real"; for Block the state and length; null where absent
};
std::vector<Difference> compare(const Snapshot& a, const Snapshot& b);
Json to_json(const Difference& d);

// A restore's plan: the writes, and the members (or DBs) refused with the reason.
struct Write {
    std::string name, address;
    ostra::s7::S7Tag tag;
    ostra::s7::S7Value value;
    Json json;  // the value as the snapshot holds it
};
struct Refusal {
    std::string name;  // member or DB
    std::string reason;
};
struct RestorePlan {
    std::vector<Write> writes;
    std::vector<Refusal> refused;
    std::string identity_error;  // set when the CPU is another one than the snapshot's
};
// What the PLC is now: its identity and each DB's length (nullopt: no such DB).
struct PlcNow {
    std::optional<Identity> identity;
    std::vector<std::pair<std::uint16_t, std::optional<std::uint32_t>>> lengths;
    std::optional<std::uint32_t> length_of(std::uint16_t number) const;
};
struct RestoreOptions {
    std::vector<std::string> only;  // member or DB names; empty: all
    bool force = false;             // another CPU of the same layout
    // The files, when given: a member whose address or type differs there is refused.
    const ostra::layout::Project* layout = nullptr;
};
// A name of only that the snapshot lacks is the error.
std::expected<RestorePlan, std::string> plan_restore(const Snapshot& s, const PlcNow& now, const RestoreOptions& o);

// Why two identities are not the same CPU, or empty when they are.
std::string identity_mismatch(const Identity& snapshot, const Identity& now);

// The tag an address and a type text (String[10]) name.
std::expected<ostra::s7::S7Tag, std::string> member_tag(const std::string& address, const std::string& type);

// Now in UTC as the file writes it.
std::string utc_now();

}  // namespace vantrel::snapshot
