#pragma once
// The error of the protocol libraries: why an operation failed (the cause a
// caller acts on), which operation it was, and the text the user reads.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace ostra::protocol {

// Why an operation failed, as a caller or a user can act on it.
enum class Cause : unsigned char {
    Timeout,       // no answer within the time limit
    Closed,        // the peer closed the connection
    Refused,       // nothing listens at that address and port
    Network,       // another network failure (unreachable, reset, send failed)
    NameLookup,    // the host name did not resolve
    SetupRefused,  // the peer refused the connection set-up (rack, slot, access)
    PlcRefused,    // the PLC refused the request; code() says why
    Protection,    // refused for the CPU's protection level
    NotFound,      // the object asked for (data block, block) does not exist
    BadInput,      // the request cannot be made as asked
    NotConnected,  // the client holds no connection
    Protocol,      // the answer broke the protocol
    NotS7,         // the peer on the port does not speak ISO-on-TCP at all
    AddressInUse,  // the local port to listen on is taken by another program
    DiskFull,      // the disk (or the file's bound) is full
    FileAccess,    // a file could not be made, opened or written (no access, no such folder)
    Broker,        // the MQTT broker refused or could not be reached
    Internal,      // a fault of this program
};

// The stable lower-case name callers see ("timeout", "plc_refused", ...).
constexpr std::string_view cause_name(Cause c) {
    switch (c) {
        case Cause::Timeout: return "timeout";
        case Cause::Closed: return "closed";
        case Cause::Refused: return "refused";
        case Cause::Network: return "network";
        case Cause::NameLookup: return "name_lookup";
        case Cause::SetupRefused: return "setup_refused";
        case Cause::PlcRefused: return "plc_refused";
        case Cause::Protection: return "protection";
        case Cause::NotFound: return "not_found";
        case Cause::BadInput: return "bad_input";
        case Cause::NotConnected: return "not_connected";
        case Cause::Protocol: return "protocol";
        case Cause::NotS7: return "not_s7";
        case Cause::AddressInUse: return "address_in_use";
        case Cause::DiskFull: return "disk_full";
        case Cause::FileAccess: return "file_access";
        case Cause::Broker: return "broker";
        case Cause::Internal: return "internal";
    }
    return "internal";
}

class ProtocolError {
public:
    // text says what went wrong without naming the operation; the operation is
    // named once, by whoever knows it (see in()).
    ProtocolError(Cause cause, std::string text, std::optional<std::uint16_t> code = std::nullopt)
        : cause_(cause), text_(std::move(text)), code_(code) {}

    static ProtocolError not_connected() { return {Cause::NotConnected, "not connected"}; }
    static ProtocolError protocol(std::string t) { return {Cause::Protocol, std::move(t)}; }
    static ProtocolError bad_input(std::string t) { return {Cause::BadInput, std::move(t)}; }

    Cause cause() const { return cause_; }
    // The operation as texts name it ("Read", "Upload block"); empty until named.
    std::string_view operation() const { return operation_; }
    // The error's own text, without the operation.
    const std::string& text() const { return text_; }
    // The PLC's error class (high byte) and code, when the PLC gave one.
    std::optional<std::uint16_t> code() const { return code_; }
    // The memory area (its code in a request item) of the item the PLC refused, where one was:
    // what to check differs between a data block and the markers, say.
    std::optional<std::uint8_t> area() const { return area_; }
    ProtocolError at_area(std::uint8_t area_code) const& {
        ProtocolError e = *this;
        if (!e.area_) e.area_ = area_code;
        return e;
    }

    // The same error named as part of operation, unless an inner step named it
    // already. operation must outlive the error (a literal).
    ProtocolError in(std::string_view operation) const& {
        ProtocolError e = *this;
        if (e.operation_.empty()) e.operation_ = operation;
        return e;
    }

    // "Read failed: the PLC closed the connection": one prefix, from the operation.
    std::string display() const {
        if (cause_ == Cause::NotConnected) return "Not connected";
        if (operation_.empty()) return text_;
        return std::string(operation_) + " failed: " + text_;
    }

    bool operator==(const ProtocolError&) const = default;

private:
    Cause cause_;
    std::string_view operation_;
    std::string text_;
    std::optional<std::uint16_t> code_;
    std::optional<std::uint8_t> area_;
};

template <class T>
using Result = std::expected<T, ProtocolError>;

inline std::unexpected<ProtocolError> fail(ProtocolError e) { return std::unexpected(std::move(e)); }

}  // namespace ostra::protocol
