#pragma once
// Read-variable and write-variable requests and responses, item by item.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bytes.hpp"
#include "frames.hpp"
#include "ostra/s7/types.hpp"

namespace ostra::s7::wire {

enum : std::uint8_t {
    kReturnOk = 0xFF,              // item return code: success
    kTsBit = 0x03,                 // data transport size: bit, length in bits
    kTsByteWordDword = 0x04,       // data transport size: bytes, length in bits
    kTsInteger = 0x05,             // data transport size: integer, length in bits
    kTsReal = 0x07,                // data transport size: real, length in bytes
    kTsOctetString = 0x09,         // data transport size: octets, length in bytes
};

// Request item transport sizes: the unit the item's count counts.
enum : std::uint8_t {
    kItemTsBool = 0x01,     // BIT: one bit
    kItemTsByte = 0x02,     // BYTE
    kItemTsChar = 0x03,     // CHAR: one byte
    kItemTsWord = 0x04,     // WORD: two bytes
    kItemTsInt = 0x05,      // INT: two bytes
    kItemTsDWord = 0x06,    // DWORD: four bytes
    kItemTsDInt = 0x07,     // DINT: four bytes
    kItemTsReal = 0x08,     // REAL: four bytes
    kItemTsCounter = 0x1C,  // COUNTER: one counter word
    kItemTsTimer = 0x1D,    // TIMER: one timer word
};
// Bytes one unit of a request item's transport size covers; 0 for sizes not known.
std::size_t item_unit_bytes(std::uint8_t item_transport);

inline constexpr std::size_t kMaxItemsPerRequest = 20;
inline constexpr std::size_t kReadRequestHead = 12;   // header + function + count
inline constexpr std::size_t kReadResponseHead = 14;  // header with error word + function + count
inline constexpr std::size_t kRequestItemSize = 12;
inline constexpr std::size_t kDataItemHead = 4;

// One any-pointer item: where to read or write and in which unit.
struct VarItem {
    S7Area area = S7Area::DataBlock;
    std::uint16_t db_number = 0;
    std::uint32_t bit_address = 0;
    std::uint8_t transport = kItemTsByte;
    std::uint16_t count = 1;
    bool operator==(const VarItem&) const = default;
};

void put_var_item(ByteWriter& w, const VarItem& item);
std::optional<VarItem> read_var_item(ByteReader& r);

// A data item's value length field counts bits for these transport sizes.
bool length_in_bits(std::uint8_t data_transport);

Bytes build_read_var_request(std::uint16_t pdu_ref, std::span<const VarItem> items);

// One data item of a read response: failed items carry no bytes. The bytes
// point into the response and are valid as long as it is.
struct ItemData {
    std::uint8_t return_code = kReturnOk;
    ByteSpan bytes;
    bool ok() const { return return_code == kReturnOk; }
};
Result<std::vector<ItemData>> parse_read_var_response(ByteSpan pdu, std::size_t item_count);

// The data half of a write item: transport size, length field and the value.
struct WriteData {
    std::uint8_t transport = kTsByteWordDword;
    Bytes bytes;
};
Bytes build_write_var_request(std::uint16_t pdu_ref, const VarItem& item, const WriteData& data);
Result<void> parse_write_var_response(ByteSpan pdu);

std::string item_error_meaning(std::uint8_t return_code);

}  // namespace ostra::s7::wire
