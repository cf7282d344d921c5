#pragma once
// Read-variable and write-variable requests and responses, item by item.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "wire/bytes.hpp"
#include "wire/frames.hpp"
#include "ostra/s7/types.hpp"

namespace ostra::s7::wire {

enum : std::uint8_t {
    kReturnOk = 0xFF,              // item return code: success
    kReturnHardwareFault = 0x01,   // item return code: hardware fault
    kReturnAccessDenied = 0x03,    // item return code: access denied
    kReturnOutOfRange = 0x05,      // item return code: address out of range, item or data missing
    kReturnBadType = 0x06,         // item return code: transport size not supported
    kReturnInconsistent = 0x07,    // item return code: data transport size unknown or inconsistent
    kReturnNoObject = 0x0A,        // item return code: area or data block does not exist
    kReturnTooLarge = 0x85,        // item return code: the item's data does not fit the answer's PDU
    kTsBit = 0x03,                 // data transport size: bit, length in bits
    kTsByteWordDword = 0x04,       // data transport size: bytes, length in bits
    kTsInteger = 0x05,             // data transport size: integer, length in bits
    kTsReal = 0x07,                // data transport size: real, length in bytes
    kTsOctetString = 0x09,         // data transport size: octets, length in bytes
    kItemTsBool = 0x01,            // request item transport size: bit
    kItemTsByte = 0x02,            // request item transport size: byte
    kItemTsChar = 0x03,            // request item transport size: character, one byte
    kItemTsWord = 0x04,            // request item transport size: word
    kItemTsInt = 0x05,             // request item transport size: integer, two bytes
    kItemTsDWord = 0x06,           // request item transport size: double word
    kItemTsDInt = 0x07,            // request item transport size: double integer, four bytes
    kItemTsReal = 0x08,            // request item transport size: real
    kItemTsCounter = 0x1C,         // request item transport size: counter, one two-byte word each
    kItemTsTimer = 0x1D,           // request item transport size: timer, one two-byte word each
};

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
// Timer items belong to the timer area and counter items to the counter area, both ways.
bool fits_area(const VarItem& item);
// Where an item starts in its area's bytes: timers and counters are numbered words, the rest bit addresses.
std::uint32_t item_byte_offset(const VarItem& item);
// Why an item could not be read: its layout, or an area code we do not know.
enum class ItemFault : std::uint8_t { Malformed, UnknownArea };
// Reads one 12-byte item; it consumes 12 bytes whenever they are there, so a
// faulty item does not shift the ones after it.
std::expected<VarItem, ItemFault> read_var_item(ByteReader& r);

// A data item's value length field counts bits for these transport sizes.
bool length_in_bits(std::uint8_t data_transport);
// Bits (true) or bytes (false) for the data transport sizes we know; nothing for others.
std::optional<bool> data_length_unit(std::uint8_t data_transport);
// Bytes per element of a request item's transport size; 0 for sizes not served.
std::size_t item_element_size(std::uint8_t item_transport);
// The data transport size that answers a request item's transport size.
std::uint8_t data_transport_for(std::uint8_t item_transport);
// The head of one data item: return code, transport size and the length field
// (in bits or bytes, as the transport size counts).
void put_data_item_head(ByteWriter& w, std::uint8_t return_code, std::uint8_t data_transport, std::size_t value_bytes);
// One data item of a write request: the transport size and the value, the fill
// byte after an odd-length value skipped unless it is the last item.
struct DataItem {
    std::uint8_t transport = 0;
    ByteSpan bytes;
};
std::optional<DataItem> read_data_item(ByteReader& r, bool last);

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

}  // namespace ostra::s7::wire
