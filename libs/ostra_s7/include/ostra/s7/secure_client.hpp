#pragma once
// Tags by name over the CPU's secured connection (S7-1200 from V4.5, S7-1500
// from V2.9): the session, the program's data blocks browsed into member trees,
// and reads and writes by name. Only in builds with OpenSSL (VANTREL_HAS_SECURE).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "ostra/protocol/error.hpp"
#include "ostra/s7/capture.hpp"
#include "ostra/s7/plus/symbols.hpp"
#include "ostra/s7/types.hpp"

namespace ostra::s7 {

struct SecureClientConfig {
    std::string host;
    std::uint16_t port = 102;
    std::uint64_t timeout_ms = 5000;
    std::string ca_file;               // check the CPU's certificate against it; empty: pinned on first use
    std::filesystem::path trust_file;  // where pins are kept; empty: the application's data folder
    bool accept_new_cert = false;      // a changed certificate replaces the pinned one
    std::shared_ptr<CaptureFile> capture;
    std::string key_log_file;          // SSLKEYLOGFILE lines for the capture
};

struct CpuCertificate {
    std::string fingerprint;     // SHA-256, "AB:CD:…"
    bool checked_by_file = false;
    bool first_use = false;      // pinned by this connection
    std::string replaced;        // the fingerprint accepted anew over, when --accept-new-cert replaced it
};

// One name's value, or why there is none (with the fix a user acts on).
struct NamedValue {
    std::string name;
    std::optional<S7Value> value;
    std::string error;
    std::string fix;
    plus::SymbolFault fault = plus::SymbolFault::Refused;  // what kind of error, where there is one
};

class SecureClient {
public:
    static asio::awaitable<protocol::Result<std::shared_ptr<SecureClient>>> connect(SecureClientConfig config);

    const CpuCertificate& certificate() const { return certificate_; }
    // The CPU's order number and firmware as its session names them.
    std::string cpu_version() const;
    std::size_t read_limit() const;

    // The program's data blocks with their members; kept until refresh is asked.
    asio::awaitable<protocol::Result<std::vector<plus::BrowsedBlock>>> browse(bool refresh = false);
    // A name to its access sequence, CRC and type (browsing first when not yet done).
    asio::awaitable<protocol::Result<plus::ResolvedSymbol>> resolve(std::string name);
    // Values in the names' order; a name that cannot be read has its error.
    asio::awaitable<protocol::Result<std::vector<NamedValue>>> read(std::vector<std::string> names);
    // Writes each value to its resolved symbol; the first refusal is the error, with its fix.
    struct Write {
        plus::ResolvedSymbol symbol;
        S7Value value;
    };
    asio::awaitable<protocol::Result<void>> write(std::vector<Write> writes);
    // A request that keeps an idle session alive.
    asio::awaitable<protocol::Result<void>> keep_alive();
    asio::awaitable<void> close();

    struct Inner;
    explicit SecureClient(std::shared_ptr<Inner> inner);
    ~SecureClient();

private:
    std::shared_ptr<Inner> inner_;
    CpuCertificate certificate_;
};

}  // namespace ostra::s7
