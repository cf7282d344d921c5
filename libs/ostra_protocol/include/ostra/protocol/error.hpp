#pragma once
// The error of the protocol libraries. Its display text is what the user sees.
#include <expected>
#include <string>
#include <utility>

namespace ostra::protocol {

class ProtocolError {
public:
    // Member order is part of the contract; display prefixes follow it.
    enum class Kind : unsigned char {
        ConnectionFailed,  // could not establish the connection
        Timeout,           // a step got no answer within the time limit
        ReadFailed,        // a read-side service failed
        WriteFailed,       // a write-side service failed
        NotConnected,      // the client holds no connection
        InvalidConfig,     // the configuration was rejected
        Protocol,          // the peer broke the protocol
    };

    static ProtocolError connection_failed(std::string t) { return {Kind::ConnectionFailed, std::move(t)}; }
    static ProtocolError timeout(std::string t) { return {Kind::Timeout, std::move(t)}; }
    static ProtocolError read_failed(std::string t) { return {Kind::ReadFailed, std::move(t)}; }
    static ProtocolError write_failed(std::string t) { return {Kind::WriteFailed, std::move(t)}; }
    static ProtocolError not_connected() { return {Kind::NotConnected, {}}; }
    static ProtocolError invalid_config(std::string t) { return {Kind::InvalidConfig, std::move(t)}; }
    static ProtocolError protocol(std::string t) { return {Kind::Protocol, std::move(t)}; }

    Kind kind() const { return kind_; }
    // The member's own text, without the display prefix.
    const std::string& text() const { return text_; }

    std::string display() const {
        switch (kind_) {
            case Kind::ConnectionFailed: return "Connection failed: " + text_;
            case Kind::Timeout: return "Timeout: " + text_;
            case Kind::ReadFailed: return "Read failed: " + text_;
            case Kind::WriteFailed: return "Write failed: " + text_;
            case Kind::NotConnected: return "Not connected";
            case Kind::InvalidConfig: return "Invalid config: " + text_;
            case Kind::Protocol: return "Protocol error: " + text_;
        }
        return text_;
    }

    bool operator==(const ProtocolError&) const = default;

private:
    ProtocolError(Kind k, std::string t) : kind_(k), text_(std::move(t)) {}
    Kind kind_;
    std::string text_;
};

template <class T>
using Result = std::expected<T, ProtocolError>;

inline std::unexpected<ProtocolError> fail(ProtocolError e) { return std::unexpected(std::move(e)); }

}  // namespace ostra::protocol
