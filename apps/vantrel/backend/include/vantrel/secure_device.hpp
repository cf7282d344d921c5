#pragma once
// A device's second route: tags by name over the CPU's secured connection,
// beside its classic link for absolute addresses. Opened at the first name and
// opened again after a loss; one request at a time.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "ostra/s7/types.hpp"
#include "vantrel/device_link.hpp"
#include "vantrel/dispatch.hpp"

namespace vantrel {

// True for a name ("Motor".speed) rather than an absolute address (DB1.DBW0, MW10).
bool is_symbol_name(std::string_view address);
// A name as the page keeps it, the block's name in quotes ("Line".speed): what the tag
// check and a recording take as a name. An unquoted text stays an address, so a mistyped
// one (DB1.DBX99999.0) gets the address parser's error, not a name's.
bool is_quoted_symbol_name(std::string_view address);

// The device config's keys of the secured route.
struct SecureRouteConfig {
    // classic (by address only), secure (names over the CPU's secured connection, addresses
    // classic) or auto (as secure; names fail there when the CPU does not offer it).
    std::string protocol = "classic";
    std::string trust_file;  // where the CPU's pinned certificate is kept; empty: the application's data folder
    std::string ca_file;     // check the CPU's certificate against it instead of pinning
    bool accept_new_cert = false;  // pin a changed certificate anew (the CLI's --accept-new-cert); never from a config
};
// Reads `protocol`, `trust_file` and `ca_file` of a device config object; a wrong one is the error.
std::expected<SecureRouteConfig, std::string> read_secure_route(const Json& config);

class SecureDevice {
public:
    SecureDevice(const DeviceConfig& config, const SecureRouteConfig& route);
    ~SecureDevice();
    // One value per name (null where the CPU refused it, with the reason beside).
    struct Value {
        std::optional<Json> value;
        std::string error;
    };
    asio::awaitable<std::expected<std::vector<Value>, CommandError>> read(std::vector<std::string> names);
    // The same in the CPU's types, each refusal with its kind and fix: what a poll cycle hands its sinks.
    struct Typed {
        std::optional<ostra::s7::S7Value> value;
        std::optional<CommandError> error;
    };
    asio::awaitable<std::expected<std::vector<Typed>, CommandError>> read_typed(std::vector<std::string> names);
    asio::awaitable<std::expected<void, CommandError>> write(std::string name, Json value);
    asio::awaitable<void> close();

    struct Inner;

private:
    std::shared_ptr<Inner> inner_;
};

}  // namespace vantrel
