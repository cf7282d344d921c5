#pragma once
// The CPUs' certificates as first seen, one line per device: trust on first use.
// A CPU whose certificate differs from the one kept is refused until the user
// accepts the new one; the file is replaced whole, never left half written.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace ostra::s7::secure {

struct TrustVerdict {
    enum Kind {
        FirstUse,  // not seen before: kept now
        Known,     // the one kept
        Accepted,  // differed, and the user accepted the new one: kept instead
        Changed,   // differs from the one kept: refused
    } kind;
    std::string kept;  // the fingerprint kept before, for Changed and Accepted
};

class TrustStore {
public:
    explicit TrustStore(std::filesystem::path file) : file_(std::move(file)) {}
    // device: how the device is known ("host:port"); fingerprint as fingerprint() gives it.
    // An error is a file that cannot be read or written.
    std::expected<TrustVerdict, std::string> check(const std::string& device, const std::string& fingerprint,
                                                   bool accept_new) const;
    // The fingerprint kept for a device, if any.
    std::expected<std::optional<std::string>, std::string> kept(const std::string& device) const;
    const std::filesystem::path& file() const { return file_; }

private:
    std::filesystem::path file_;
};

// Where the application keeps its trusted certificates when nothing else is said.
std::filesystem::path default_trust_file();

}  // namespace ostra::s7::secure
