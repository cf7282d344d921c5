/*
 * Adds a secured connection to the simulated PLC server, answered by a symbolic CPU built from the
 * project's source files. Setup parses the sources, builds the CPU, loads or makes a certificate
 * and registers a factory that gives each connection its own handler. A handler cuts the decrypted
 * stream into PDUs and passes them to the one CPU that all connections share. The caller gets the
 * certificate's fingerprint, or an empty string when no secured connection is offered.
 */
#include "vantrel/secure_sim.hpp"

#include <fstream>
#include <mutex>
#include <sstream>

#ifdef VANTREL_HAS_SECURE
#include "ostra/layout/source_reader.hpp"
#include "ostra/s7/plus/symbolic_cpu.hpp"
#include "ostra/s7/secure_server.hpp"
#endif

namespace vantrel {

namespace {

std::expected<std::string, std::string> read_text(const std::string& path, const char* what) {
    // Binary mode keeps the bytes as they are, with no line-end translation on Windows.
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

namespace {

namespace plus = ostra::s7::plus;

// One CPU for every connection: its memory is shared, each request answered whole under the lock.
struct SharedCpu {
    explicit SharedCpu(plus::SymbolicCpu c) : cpu(std::move(c)) {}
    std::mutex mutex;
    plus::SymbolicCpu cpu;
};

// A connection's frames cut from the decrypted stream, each PDU answered by the CPU.
class SymbolicHandler : public ostra::s7::SecureHandler {
public:
    explicit SymbolicHandler(std::shared_ptr<SharedCpu> cpu) : cpu_(std::move(cpu)) {}
    // Input may end anywhere: an incomplete frame stays in buffer_ for the next call, and the
    // result is then empty or holds the answers so far. No value at all means the stream cannot be
    // followed.
    std::optional<std::vector<std::uint8_t>> on_data(std::span<const std::uint8_t> plain) override {
        buffer_.insert(buffer_.end(), plain.begin(), plain.end());
        std::vector<std::uint8_t> out;
        while (!buffer_.empty() && !done_) {
            auto fragment = plus::parse_fragment(buffer_, plus::FrameSource::Stream);
            if (!fragment) {
                if (fragment.error().fault == plus::Fault::NeedMore) break;
                return std::nullopt;  // no frame boundary to find again: the connection ends, as a CPU's does
            }
            const auto used = fragment->size;
            auto pdu = assembler_.add(*fragment);
            if (!pdu) return std::nullopt;
            // Removed only once the assembler has taken the fragment, since erasing shifts the
            // bytes that follow to the front of the buffer.
            buffer_.erase(buffer_.begin(), buffer_.begin() + std::ptrdiff_t(used));
            // The fragment was valid but its PDU is not complete yet, so the loop goes on to the
            // next one.
            if (!*pdu) continue;
            plus::CpuAnswer answer;
            {
                // The lock covers the CPU's work alone; parsing and framing use only this
                // connection's own state.
                std::scoped_lock lock(cpu_->mutex);
                answer = cpu_->cpu.handle(plus::Version((*pdu)->version), (*pdu)->data);
            }
            // A system event goes out exactly as the CPU built it; other answers are cut into
            // frames first, perhaps several.
            if (answer.version == plus::Version::SystemEvent) {
                out.insert(out.end(), answer.data.begin(), answer.data.end());
            } else {
                for (const auto& f : plus::frame_pdu(answer.version, answer.data)) out.insert(out.end(), f.begin(), f.end());
            }
            // Set after the answer is in out, so the closing answer is still returned, while bytes
            // left in buffer_ go unanswered.
            done_ = answer.close;
        }
        return out;
    }
    bool done() const override { return done_; }

private:
    std::shared_ptr<SharedCpu> cpu_;
    plus::Bytes buffer_;
    plus::PduAssembler assembler_;
    bool done_ = false;
};

// Decided by the last extension in lower case: "Motor.SCL" is a source and "tags.XML" is not. A
// name without a dot counts as a source.
bool is_source(const std::string& name) {
    const auto dot = name.rfind('.');
    std::string ext = dot == std::string::npos ? "" : name.substr(dot);
    for (auto& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext != ".xml" && ext != ".sdf" && ext != ".csv";
}

}  // namespace

std::expected<std::string, std::string> offer_secure_sim(ostra::s7::S7ServerOptions& options, const SecureSimFiles& files,
                                                         const std::vector<ostra::layout::ProjectFile>& sources,
                                                         const ostra::layout::DbNumbers& numbers) {
    // Both files or neither. Later checks rely on this and look at cert_file alone.
    if (files.cert_file.empty() != files.key_file.empty())
        return std::unexpected(std::string("--tls-cert and --tls-key go together"));
    if (!offers_secure(options.family)) {
        // A certificate given for a family that cannot use it is an error rather than silently
        // ignored; without one, the server just goes on without the secured connection.
        if (!files.cert_file.empty())
            return std::unexpected(std::string("only the S7-1200 and S7-1500 families offer the secured connection"));
        return std::string();
    }
    std::vector<plus::SourceFile> parsed;
    for (const auto& f : sources) {
        if (!is_source(f.name)) continue;
        auto blocks = ostra::layout::read_source(f.text);
        // One source that does not parse refuses the whole setup, with the file's name in front of
        // the error.
        if (!blocks) return std::unexpected(f.name + ": " + blocks.error().display());
        parsed.push_back({f.name, std::move(*blocks)});
    }
    plus::SymbolicCpuOptions cpu_options;
    // Level 1 leaves the symbolic CPU writable; from level 2 on it is write protected.
    cpu_options.write_protected = options.protection_level >= 2;
    auto cpu = plus::SymbolicCpu::from_layout(parsed, std::map<std::string, std::uint16_t>(numbers.begin(), numbers.end()),
                                              cpu_options);
    if (!cpu) return std::unexpected(cpu.error());
    auto shared = std::make_shared<SharedCpu>(std::move(*cpu));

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
    // Taken before the certificate is moved into the offer below, and it also stops a certificate
    // that cannot be fingerprinted.
    auto fp = ostra::s7::certificate_fingerprint(certificate.cert_pem);
    if (!fp) return std::unexpected("'" + files.cert_file + "': " + fp.error());
    // The factory's copy of shared keeps the CPU alive, so values written on one connection are
    // seen by the others. Until this call options is only read, so an earlier failure leaves it
    // unchanged.
    auto offered = ostra::s7::offer_secure(options, std::move(certificate),
                                           [shared] { return std::make_unique<SymbolicHandler>(shared); });
    if (!offered) return std::unexpected(offered.error());
    return fp;
}

#else

bool secure_sim_available() { return false; }

std::expected<std::string, std::string> offer_secure_sim(ostra::s7::S7ServerOptions& options, const SecureSimFiles& files,
                                                         const std::vector<ostra::layout::ProjectFile>&,
                                                         const ostra::layout::DbNumbers&) {
    // Either file is a request for the secured connection, which this build must refuse; without
    // them the empty result means the same as for a family that does not offer it.
    if (!files.cert_file.empty() || !files.key_file.empty())
        return std::unexpected(std::string("this build has no secured connection (OpenSSL was not found when it was built)"));
    (void)options;
    (void)offers_secure;
    (void)read_text;
    return std::string();
}

#endif

}  // namespace vantrel
