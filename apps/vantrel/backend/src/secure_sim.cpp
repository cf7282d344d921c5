#include "vantrel/secure_sim.hpp"

#include <fstream>
#include <sstream>

#ifdef VANTREL_HAS_SECURE
#include "ostra/s7/secure_server.hpp"
#endif

namespace vantrel {

namespace {

std::expected<std::string, std::string> read_text(const std::string& path, const char* what) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(std::string("Cannot read the ") + what + " '" + path + "'");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool offers_secure(ostra::s7::CpuFamily family) {
    return family == ostra::s7::CpuFamily::S71200 || family == ostra::s7::CpuFamily::S71500;
}

}  // namespace

#ifdef VANTREL_HAS_SECURE

bool secure_sim_available() { return true; }

std::expected<std::string, std::string> offer_secure_sim(ostra::s7::S7ServerOptions& options, const SecureSimFiles& files,
                                                         std::shared_ptr<const ostra::layout::Project> project) {
    if (files.cert_file.empty() != files.key_file.empty())
        return std::unexpected(std::string("--tls-cert and --tls-key go together"));
    if (!offers_secure(options.family)) {
        if (!files.cert_file.empty())
            return std::unexpected(std::string("only the S7-1200 and S7-1500 families offer the secured connection"));
        return std::string();
    }
    ostra::s7::ServerCertificate certificate;
    if (!files.cert_file.empty()) {
        auto cert = read_text(files.cert_file, "certificate");
        if (!cert) return std::unexpected(cert.error());
        auto key = read_text(files.key_file, "key");
        if (!key) return std::unexpected(key.error());
        certificate = {std::move(*cert), std::move(*key)};
    } else {
        auto made = ostra::s7::make_server_certificate("Vantrel simulated CPU");
        if (!made) return std::unexpected("Cannot make the simulator's certificate: " + made.error());
        certificate = std::move(*made);
    }
    auto fp = ostra::s7::certificate_fingerprint(certificate.cert_pem);
    if (!fp) return std::unexpected("'" + files.cert_file + "': " + fp.error());
    (void)project;  // the symbolic answers over the project's DBs join here
    if (auto offered = ostra::s7::offer_secure(options, std::move(certificate), nullptr); !offered)
        return std::unexpected(offered.error());
    return fp;
}

#else

bool secure_sim_available() { return false; }

std::expected<std::string, std::string> offer_secure_sim(ostra::s7::S7ServerOptions& options, const SecureSimFiles& files,
                                                         std::shared_ptr<const ostra::layout::Project>) {
    if (!files.cert_file.empty() || !files.key_file.empty())
        return std::unexpected(std::string("this build has no secured connection (OpenSSL was not found when it was built)"));
    (void)options;
    (void)offers_secure;
    (void)read_text;
    return std::string();
}

#endif

}  // namespace vantrel
