#pragma once
// Splitting a read into requests that fit the negotiated PDU size, and
// putting the answered pieces back together.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "var_items.hpp"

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

Result<std::vector<PlannedRequest>> plan_reads(std::span<const ReadUnit> units, std::uint16_t pdu_size);

// Collects the answers of all requests in one buffer; a unit with a failed or
// short piece has no bytes.
class UnitAssembler {
public:
    explicit UnitAssembler(std::span<const ReadUnit> units);
    void accept(const PlannedRequest& request, const std::vector<ItemData>& answers);
    std::optional<ByteSpan> bytes(std::size_t unit) const;
    // Why a unit has no bytes, as the user reads it; empty for a unit that has them.
    std::string failure(std::size_t unit) const;

private:
    Bytes data_;
    std::vector<std::size_t> offsets_;  // one more than units: the end of the last
    std::vector<std::uint8_t> failed_;  // the item's return code; kReturnOk while fine
};

}  // namespace ostra::s7::wire
