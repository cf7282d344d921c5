#pragma once
// The simulator's secured connection, as `sim` and sim_start set it up: the
// certificate from the user's files or made at start, and the project's
// optimized DBs served by name behind it.
#include <expected>
#include <memory>
#include <string>

#include "ostra/layout/project.hpp"
#include "ostra/s7/server.hpp"

namespace vantrel {

struct SecureSimFiles {
    std::string cert_file;  // PEM; empty: a self-signed certificate is made at start
    std::string key_file;   // PEM, with cert_file
};

// True where this build has the secured connection (OpenSSL found at build time).
bool secure_sim_available();

// For an S7-1200 or S7-1500 family, offers the secured connection on options and gives
// the certificate's SHA-256 fingerprint; other families offer none (an empty fingerprint).
// Errors: unreadable or mismatched files, files given to a build without it.
std::expected<std::string, std::string> offer_secure_sim(ostra::s7::S7ServerOptions& options, const SecureSimFiles& files,
                                                         std::shared_ptr<const ostra::layout::Project> project);

}  // namespace vantrel
