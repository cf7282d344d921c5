#pragma once
// The simulator's secured connection, as `sim` and sim_start set it up: the
// certificate from the user's files or made at start, and the project's DBs
// served by name behind it.
#include <expected>
#include <string>
#include <vector>

#include "ostra/layout/project.hpp"
#include "ostra/s7/server.hpp"

namespace vantrel {

struct SecureSimFiles {
    std::string cert_file;  // PEM; empty: a self-signed certificate is made at start
    std::string key_file;   // PEM, with cert_file
};

// True where this build has the secured connection (OpenSSL found at build time).
bool secure_sim_available();

// For an S7-1200 or S7-1500 family, offers the secured connection on options, serving the DBs
// of the project sources (tag tables are skipped) by name, and gives the certificate's SHA-256
// fingerprint; other families offer none (an empty fingerprint). Errors: unreadable or
// mismatched files, a source that does not parse, files given to a build without it.
std::expected<std::string, std::string> offer_secure_sim(ostra::s7::S7ServerOptions& options, const SecureSimFiles& files,
                                                         const std::vector<ostra::layout::ProjectFile>& sources,
                                                         const ostra::layout::DbNumbers& numbers);

}  // namespace vantrel
