/*
 * Turns the numeric codes of a PLC's refusal into a meaning, a cause and a finished ProtocolError.
 * Header codes are looked up in full first and then by their high byte alone, while item return
 * codes have a table of their own without such a fallback. The text and cause functions are built
 * on these lookups, and plc_refusal and item_refusal combine them into the error handed to
 * callers. A code that no table knows still gives a usable error, with the cause PlcRefused.
 */
#include "wire/error_codes.hpp"

#include <algorithm>
#include <array>

#include "ostra/s7/types.hpp"

namespace ostra::s7::wire {

namespace {

// Three tables share this type, and code means something different in each: the full 16-bit code
// in kCodes, only its high byte in kClasses, and an item's return code in kItemCodes.
struct CodeEntry {
    std::uint16_t code;
    Cause cause;
    // The meanings are string literals, so the views returned from the tables stay valid for the
    // whole run.
    std::string_view meaning;
};

// Sorted by code. Error classes (high byte 0x81-0x87) come from job acks and the
// set-up; 0x01xx and 0xD2xx-0xDCxx from the block, status-list and clock services.
constexpr std::array kCodes{
    CodeEntry{0x0110, Cause::PlcRefused, "invalid block number"},
    CodeEntry{0x0111, Cause::PlcRefused, "invalid request length"},
    CodeEntry{0x0112, Cause::PlcRefused, "invalid parameter"},
    CodeEntry{0x0113, Cause::PlcRefused, "invalid block type"},
    CodeEntry{0x0114, Cause::NotFound, "object does not exist"},
    CodeEntry{0x0115, Cause::PlcRefused, "the object already exists"},
    CodeEntry{0x0116, Cause::Protection, "the block is write-protected"},
    CodeEntry{0x0118, Cause::PlcRefused, "invalid block number"},
    CodeEntry{0x0119, Cause::Protection, "wrong password"},
    CodeEntry{0x0140, Cause::PlcRefused, "not enough memory on the CPU"},
    CodeEntry{0x8100, Cause::PlcRefused, "the CPU does not know this service"},
    CodeEntry{0x8104, Cause::PlcRefused, "context not supported: the CPU does not support this service or refused it"},
    CodeEntry{0x8204, Cause::PlcRefused, "the object's type is inconsistent"},
    CodeEntry{0x8301, Cause::PlcRefused, "not enough memory on the CPU"},
    CodeEntry{0x8302, Cause::PlcRefused, "the CPU has no resources free for this request; try again later"},
    CodeEntry{0x8304, Cause::PlcRefused, "the PLC's connection resources are exhausted"},
    CodeEntry{0x8305, Cause::PlcRefused, "function not available"},
    CodeEntry{0x8404, Cause::PlcRefused, "fatal protocol error: the CPU cannot carry out this request"},
    CodeEntry{0x8405, Cause::PlcRefused, "the block is disabled"},
    CodeEntry{0x8500, Cause::PlcRefused, "the request does not fit the negotiated PDU size"},
    CodeEntry{0x8503, Cause::PlcRefused, "the CPU cancelled the service"},
    CodeEntry{0x8701, Cause::NotFound, "the object could not be addressed"},
    CodeEntry{0x8702, Cause::PlcRefused, "the module does not support this service"},
    CodeEntry{0x8703, Cause::Protection, "access to the object refused"},
    CodeEntry{0x8704, Cause::PlcRefused, "the object is damaged"},
    CodeEntry{0xD201, Cause::PlcRefused, "syntax error in the block name"},
    CodeEntry{0xD202, Cause::PlcRefused, "syntax error in a function parameter"},
    CodeEntry{0xD203, Cause::PlcRefused, "invalid block type"},
    CodeEntry{0xD205, Cause::PlcRefused, "the object already exists"},
    CodeEntry{0xD206, Cause::PlcRefused, "the object already exists"},
    CodeEntry{0xD209, Cause::NotFound, "object does not exist"},
    CodeEntry{0xD20E, Cause::NotFound, "object does not exist"},
    CodeEntry{0xD210, Cause::PlcRefused, "invalid block number"},
    CodeEntry{0xD240, Cause::PlcRefused, "a block transfer is still in progress"},
    CodeEntry{0xD241, Cause::Protection, "function not allowed in the current protection level"},
    CodeEntry{0xD401, Cause::PlcRefused, "the CPU does not know this system status list"},
    CodeEntry{0xD402, Cause::PlcRefused, "the CPU does not know this status-list index"},
    CodeEntry{0xD406, Cause::PlcRefused, "the information is not available now"},
    CodeEntry{0xD602, Cause::Protection, "wrong password"},
    CodeEntry{0xDC01, Cause::PlcRefused, "the date or time is invalid"},
};
// An entry added out of order stops the build. The lookup itself goes from front to back and does
// not need the order. Equal codes pass this check, and then only the first of them would ever be
// found.
static_assert(std::ranges::is_sorted(kCodes, {}, &CodeEntry::code));

// What an error class says when its code is not in the table.
constexpr std::array kClasses{
    CodeEntry{0x81, Cause::PlcRefused, "application relationship error"},
    CodeEntry{0x82, Cause::PlcRefused, "object definition error"},
    CodeEntry{0x83, Cause::PlcRefused, "no resources available"},
    CodeEntry{0x84, Cause::PlcRefused, "error on service processing"},
    CodeEntry{0x85, Cause::PlcRefused, "error on supplies"},
    CodeEntry{0x87, Cause::PlcRefused, "access error"},
};

// Kept apart from the classes because the numbers overlap: an unlisted header code 0x0199 has the
// high byte 0x01, which must not be read as the item code for a hardware fault.
constexpr std::array kItemCodes{
    CodeEntry{0x01, Cause::PlcRefused, "hardware fault"},
    CodeEntry{0x03, Cause::Protection, "access denied"},
    CodeEntry{0x05, Cause::PlcRefused, "address out of range"},
    CodeEntry{0x06, Cause::PlcRefused, "data type not supported"},
    CodeEntry{0x07, Cause::PlcRefused, "data type inconsistent"},
    CodeEntry{0x0A, Cause::NotFound, "object does not exist"},
};

// The size is a template parameter because the tables differ in length. The result points into the
// table itself, or is null when the code is not listed, so callers have to test it.
template <std::size_t N>
const CodeEntry* find(const std::array<CodeEntry, N>& table, std::uint16_t code) {
    auto it = std::ranges::find(table, code, &CodeEntry::code);
    return it == table.end() ? nullptr : &*it;
}

const CodeEntry* entry_of(std::uint16_t code) {
    if (auto e = find(kCodes, code)) return e;
    // Only reached when the full code is not listed. 0x8305 is found above as "function not
    // available"; 0x8399 is not, so its high byte 0x83 gives "no resources available". 0xD2FF has
    // no class entry and ends as null.
    return find(kClasses, code >> 8);
}

}  // namespace

std::string_view error_code_meaning(std::uint16_t code) {
    auto e = entry_of(code);
    // An empty view stands for an unknown code; error_code_text relies on this to leave out the
    // brackets.
    return e ? e->meaning : std::string_view{};
}

Cause error_code_cause(std::uint16_t code) {
    auto e = entry_of(code);
    // An unknown code is still an answer from the PLC, so it counts as a refusal and not as a
    // connection fault.
    return e ? e->cause : Cause::PlcRefused;
}

std::string error_code_text(std::uint16_t code) {
    const auto meaning = error_code_meaning(code);
    if (meaning.empty()) return hex4(code);
    return hex4(code) + " (" + std::string(meaning) + ")";
}

ProtocolError plc_refusal(std::uint16_t code) {
    // The code goes into the error next to the text, so that a caller can act on the number
    // without parsing the message.
    return {error_code_cause(code), "PLC error " + error_code_text(code), code};
}

std::string_view item_error_meaning(std::uint8_t rc) {
    auto e = find(kItemCodes, rc);
    // Unlike error_code_meaning this never returns an empty view, so item_error_text can add the
    // brackets without a test: 0x02 gives "item error 0x02 (unknown error)".
    return e ? e->meaning : std::string_view("unknown error");
}

Cause item_error_cause(std::uint8_t rc) {
    auto e = find(kItemCodes, rc);
    return e ? e->cause : Cause::PlcRefused;
}

std::string item_error_text(std::uint8_t rc) {
    return "item error " + hex2(rc) + " (" + std::string(item_error_meaning(rc)) + ")";
}

// The one-byte return code is stored in the same place as a header code. Code that compares error
// codes therefore sees both kinds, with item codes at 0xFF or below.
ProtocolError item_refusal(std::uint8_t rc) { return {item_error_cause(rc), item_error_text(rc), rc}; }

}  // namespace ostra::s7::wire
