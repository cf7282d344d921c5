#pragma once
// The 64-bit result a CPU puts in every reply and beside every failed item.
#include <cstdint>
#include <string>
#include <string_view>

namespace ostra::s7::plus {

// Codes seen from CPUs or reported beside their frames; negative ones fail the request.
enum class ReturnCode : std::int16_t {
    Ok = 0,
    SessionPreLegitimated = 17,       // CreateObject: the session works without a password
    PartialError = 19,                // some items of the batch failed
    ObjectNotFound = -12,             // no object at that address
    InvalidCrc = -17,                 // the symbol's CRC no longer matches the program
    ServiceUnknownRequest = -119,     // a function the CPU does not know (InitSSL on an old CPU)
    ServiceRequestParsingError = -120,  // the CPU could not read the request
    // Not seen from a CPU: the codes this program's simulator gives and its client
    // reads back, for refusals whose real codes no capture shows.
    NotHmiAccessible = -150,          // the member is hidden from HMI access
    ReadOnly = -151,                  // the member is not writable from HMI
    AccessLevel = -152,               // the CPU's protection level forbids it
    ValueRefused = -153,              // the value written does not fit the member
    TooManyItems = -154,              // more items in one request than the system limits allow
};

struct ReturnValue {
    std::uint64_t raw = 0;

    std::int16_t code() const { return std::int16_t(raw & 0xFFFF); }
    std::uint16_t oms_line() const { return std::uint16_t(raw >> 16); }
    std::uint8_t error_source() const { return std::uint8_t(raw >> 32); }
    std::uint8_t generic_code() const { return std::uint8_t((raw >> 40) & 0x7F); }
    bool server_error() const { return (raw >> 47) & 1; }
    std::uint16_t debug_info() const { return std::uint16_t((raw >> 48) & 0x3FFF); }
    bool error_extension() const { return (raw >> 62) & 1; }
    // Positive codes came with working sessions every time: warnings, not failures.
    bool failed() const { return code() < 0; }

    // A failure with the given code as this program's simulator sends it: bit 63 and
    // the code, the other fields zero.
    static ReturnValue failure(ReturnCode c) {
        return ReturnValue{(std::uint64_t(1) << 63) | std::uint16_t(std::int16_t(c))};
    }
    bool operator==(const ReturnValue&) const = default;
};

// "ObjectNotFound" and the like; empty for codes not known here.
std::string_view return_code_name(std::int16_t code);
// "-12 ObjectNotFound (0x8020AB001BC8FFF4)": for logs and error texts.
std::string describe(const ReturnValue& rv);

}  // namespace ostra::s7::plus
