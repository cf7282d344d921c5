#pragma once
// Splitting a read into requests that fit the negotiated PDU size, and
// putting the answered pieces back together.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "wire/var_items.hpp"

namespace ostra::s7::wire {

// One contiguous range to read: a tag's value, a string's header or its characters.
struct ReadUnit {
    VarItem item;              // the item as asked for when it fits whole
    std::uint16_t start_byte;  // first byte, for pieces of a split unit
    std::size_t byte_length;   // bytes expected back
};

// One request item: a whole unit or a piece of one.
struct PlannedItem {
    std::size_t unit;
    std::size_t offset;  // within the unit
    std::size_t length;
    VarItem item;
};
using PlannedRequest = std::vector<PlannedItem>;

ReadUnit value_unit(const S7Tag& tag);
ReadUnit byte_unit(const S7Tag& tag, std::uint16_t start_byte, std::size_t length);

// How units are laid into requests.
enum class Packing : unsigned char {
    Whole,  // a unit is cut only when it is larger than one answer can carry
    Fill,   // a unit that does not fit the rest of a request is cut there, filling every answer
};
Result<std::vector<PlannedRequest>> plan_reads(std::span<const ReadUnit> units, std::uint16_t pdu_size,
                                               Packing packing = Packing::Whole);

// Units of the same area and data block joined into byte ranges wherever the
// bytes between them cost less than another item would. Every unit is then a
// slice of one range; a bit unit's slice is the byte that holds the bit.
struct MergedUnits {
    struct Slice {
        std::size_t range;
        std::size_t offset;
        std::size_t length;
    };
    std::vector<ReadUnit> ranges;
    std::vector<Slice> slices;  // one per unit, in unit order
};
// max_gap: the most bytes between two units that are read along to join them.
MergedUnits merge_units(std::span<const ReadUnit> units, std::uint16_t pdu_size, std::size_t max_gap);

// The merge and the packing with the fewest requests: bytes read along cost
// answer space, items cost request space and count against the 20 per request,
// so the gap worth bridging depends on the tag list; a few are tried.
struct MergedPlan {
    MergedUnits merged;
    std::vector<PlannedRequest> requests;
};
Result<MergedPlan> plan_merged_reads(std::span<const ReadUnit> units, std::uint16_t pdu_size);

// Collects the answers of all requests in one buffer; a unit with a failed or
// short piece has no bytes.
class UnitAssembler {
public:
    explicit UnitAssembler(std::span<const ReadUnit> units);
    void accept(const PlannedRequest& request, const std::vector<ItemData>& answers);
    std::optional<ByteSpan> bytes(std::size_t unit) const;
    // Why a unit has no bytes, as the user reads it; empty for a unit that has them.
    std::string failure(std::size_t unit) const;

    // The bytes of one unit of a merge, read through the ranges' assembler.
    std::optional<ByteSpan> bytes(const MergedUnits& merged, std::size_t unit) const;

private:
    Bytes data_;
    std::vector<std::size_t> offsets_;  // one more than units: the end of the last
    std::vector<std::uint8_t> failed_;  // the item's return code; kReturnOk while fine
};

}  // namespace ostra::s7::wire
