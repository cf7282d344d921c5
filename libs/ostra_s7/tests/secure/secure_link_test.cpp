// The secured connection against the simulator on loopback: COTP with named
// TSAPs, InitSSL, TLS 1.3 with OpenSSL on both sides, and the certificate checks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "ostra/s7/client.hpp"
#include "ostra/s7/doctor.hpp"
#include "ostra/s7/server.hpp"
#include "runtime.hpp"
#include "secure/secure_link.hpp"
#include "secure/secure_serve.hpp"

namespace ostra::s7::secure {
namespace {

using testing_support::Runtime;

// The extension's entries as 16-bit numbers, after its own length prefix of prefix_bytes.
std::set<unsigned> u16_list(ByteSpan ext, std::size_t prefix_bytes) {
    // The loop needs two whole bytes for each entry, so an odd byte at the end is ignored. With
    // prefix_bytes 1, the extension bytes 02 03 04 give one entry, 0x0304. A set keeps neither
    // order nor duplicates, so callers compare what is offered and not the preference.
    std::set<unsigned> out;
    for (std::size_t i = prefix_bytes; i + 1 < ext.size(); i += 2) out.insert(wire::be16(ext, i));
    return out;
}

// Filled by parse_client_hello. A group stays empty when its extension is absent, so a missing
// extension fails the comparison with the expected set.
struct ClientHello {
    std::set<unsigned> suites, versions, groups, key_shares;
};

// Reads the offer out of the first record the client sends.
ClientHello parse_client_hello(ByteSpan record) {
    ClientHello hello;
    // 44 bytes reach exactly to the session id's length: record header 5, handshake header 4,
    // version 2, random 32, and the length byte itself. EXPECT is used because gtest's ASSERT
    // macros need a function returning void.
    EXPECT_GE(record.size(), 5u + 4 + 2 + 32 + 1);
    EXPECT_EQ(record[0], 0x16);  // handshake
    EXPECT_EQ(record[5], 0x01);  // client hello
    // This is offset 43, the session id's length byte. From here on each field's position depends
    // on the length of the one before it, so the steps must keep this order. A 32-byte session id
    // moves the offset to 43 + 33 = 76.
    std::size_t at = 5 + 4 + 2 + 32;
    at += 1 + record[at];                                   // session id
    // The length counts bytes, not suites: three suites give 6, and the loop reads at offsets 0, 2
    // and 4 after it.
    const std::size_t suites = wire::be16(record, at);
    for (std::size_t i = 0; i < suites; i += 2) hello.suites.insert(wire::be16(record, at + 2 + i));
    at += 2 + suites;
    at += 1 + record[at];                                   // compression methods
    // The extension block's own length bounds the walk, and at + 4 <= end makes sure that a type
    // and a length can be read before either is used.
    const std::size_t end = at + 2 + wire::be16(record, at);
    for (at += 2; at + 4 <= end;) {
        const unsigned type = wire::be16(record, at);
        const std::size_t len = wire::be16(record, at + 2);
        const auto ext = record.subspan(at + 4, len);
        // The version list has a one-byte length in a client hello, the group list a two-byte one.
        // A wrong prefix would pair the bytes off by one.
        if (type == 43) hello.versions = u16_list(ext, 1);
        if (type == 10) hello.groups = u16_list(ext, 2);
        // Key shares vary in size: group, key length, then the key. The step is therefore 4 plus
        // that length, 36 for a 32-byte X25519 key, and the key bytes are never read as groups.
        if (type == 51)
            for (std::size_t i = 2; i + 4 <= ext.size(); i += 4 + wire::be16(ext, i + 2)) hello.key_shares.insert(wire::be16(ext, i));
        at += 4 + len;
    }
    return hello;
}

// What a CPU accepts and nothing more: it resets a connection that offers TLS 1.2 or another group.
TEST(TlsChannel, TheClientOffersTls13WithX25519AndTwoSuitesOnly) {
    auto client = TlsChannel::client({});
    ASSERT_TRUE(client.has_value()) << client.error();
    // No socket is involved: the first step only queues the client hello in pending_output. It
    // returns false because the handshake still waits for the server's answer.
    auto step = client->handshake();
    ASSERT_TRUE(step.has_value()) << step.error();
    EXPECT_FALSE(*step);
    const auto hello = parse_client_hello(client->pending_output());
    EXPECT_EQ(hello.versions, (std::set<unsigned>{0x0304}));
    EXPECT_EQ(hello.groups, (std::set<unsigned>{0x001d}));
    EXPECT_EQ(hello.key_shares, (std::set<unsigned>{0x001d}));
    std::set<unsigned> suites = hello.suites;
    suites.erase(0x00ff);  // the renegotiation signal is no suite
    EXPECT_EQ(suites, (std::set<unsigned>{0x1301, 0x1302}));
}

// Sends back a copy of the decrypted bytes, so a test that gets its own data back has proved both
// directions of the connection.
struct Echo : SecureHandler {
    std::optional<Bytes> on_data(ByteSpan plain) override { return Bytes(plain.begin(), plain.end()); }
};

// Runs the coroutines to their end from plain test code through rt. The tests call start, then
// config for that server's port, then connect. Servers stay in the vector until TearDown, so a
// test may have several running at once.
class SecureRoute : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep the trust files, certificates and captures of
        // tests running in parallel apart.
        dir = std::filesystem::temp_directory_path() / ("vantrel-secure-" + std::to_string(::getpid()) + "-" +
                                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        // The servers are stopped before the directory is removed.
        for (auto& s : servers) rt.run(s->stop());
        std::filesystem::remove_all(dir);
    }
    // A simulated CPU with a certificate of its own (a new one each time).
    std::shared_ptr<S7Server> start(CpuFamily family = CpuFamily::S71500, bool secure = true,
                                    std::vector<S7ServerDataBlock> dbs = {}) {
        // Because the pair is made here, two calls give two servers with different certificates,
        // while repeated connections to one server see the same one. last_cert holds only that of
        // the latest start.
        auto pair = make_self_signed("simulated CPU");
        EXPECT_TRUE(pair.has_value());
        last_cert = pair->cert_pem;
        // The lambda below holds a share of the service, which keeps the certificate and the
        // handler factory alive after this function returns.
        auto service = std::make_shared<SecureService>();
        service->tls = {pair->cert_pem, pair->key_pem};
        service->make_handler = [] { return std::make_unique<Echo>(); };
        S7ServerOptions options;
        options.bind_address = "127.0.0.1";
        options.family = family;
        options.data_blocks = std::move(dbs);
        // Without this hook the simulator has no secured service to hand a connection to, which
        // the test of a CPU ignoring InitSSL relies on.
        if (secure)
            options.secure = [service](asio::ip::tcp::socket& s, wire::FrameReader& r, std::span<const std::uint8_t> init) {
                return serve_secure(s, r, init, service);
            };
        // Port 0 lets the system pick a free port. config reads the real one back with port().
        auto s = rt.run(S7Server::start({}, 0, options));
        EXPECT_TRUE(s.has_value()) << s.error().text();
        servers.push_back(*s);
        return *s;
    }
    SecureConfig config(const S7Server& s) {
        SecureConfig cfg;
        cfg.host = "127.0.0.1";
        cfg.port = s.port();
        cfg.timeout_ms = 3000;
        // All connections of one test share this file, so a pin made by one is seen by the next,
        // while every test begins without pins.
        cfg.trust_file = dir / "trusted.txt";
        return cfg;
    }
    Result<std::shared_ptr<SecureLink>> connect(SecureConfig cfg) { return rt.run(SecureLink::connect(std::move(cfg))); }

    Runtime rt;
    std::vector<std::shared_ptr<S7Server>> servers;
    std::filesystem::path dir;
    std::string last_cert;
};

TEST_F(SecureRoute, DataCrossesTheSecuredConnectionBothWays) {
    auto server = start();
    auto link = connect(config(*server));
    ASSERT_TRUE(link.has_value()) << link.error().text();
    EXPECT_EQ((*link)->version(), "TLSv1.3");
    EXPECT_EQ((*link)->group(), "X25519");
    EXPECT_EQ((*link)->cipher(), "TLS_AES_256_GCM_SHA384");
    // Longer than one data frame, so it travels in several.
    Bytes big(5000);
    // The low byte of i * 7 runs through all 256 values before it repeats (36 gives 252, 37 gives
    // 3), so a lost or swapped piece shows unless it moves the data by a multiple of 256.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = std::uint8_t(i * 7);
    ASSERT_TRUE(rt.run((*link)->send(big)).has_value());
    Bytes back;
    // receive hands over whatever piece has arrived, so the pieces are joined until the full
    // length is there. A stall ends the test through the timeout of 3000 ms on each call.
    while (back.size() < big.size()) {
        auto got = rt.run((*link)->receive(3000));
        ASSERT_TRUE(got.has_value()) << got.error().text();
        back.insert(back.end(), got->begin(), got->end());
    }
    EXPECT_EQ(back, big);
    rt.run((*link)->close());
}

TEST_F(SecureRoute, TheCertificateIsPinnedOnFirstUseAndAChangeIsRefusedUntilAccepted) {
    auto first = start();
    auto a = connect(config(*first));
    ASSERT_TRUE(a.has_value()) << a.error().text();
    EXPECT_EQ((*a)->certificate().trust, TrustVerdict::FirstUse);
    // 95 characters: 32 bytes of two hex digits each and 31 separators between them.
    EXPECT_EQ((*a)->certificate().fingerprint.size(), 32u * 3 - 1);
    rt.run((*a)->close());
    auto again = connect(config(*first));
    ASSERT_TRUE(again.has_value()) << again.error().text();
    EXPECT_EQ((*again)->certificate().trust, TrustVerdict::Known);
    const auto pinned = (*again)->certificate().fingerprint;
    rt.run((*again)->close());

    // Another CPU (another certificate) where the first one answered.
    auto second = start();
    auto cfg = config(*second);
    // The second server has a port of its own, so its address has no pin yet and a plain
    // connection would count as first use. Storing the first server's fingerprint under the
    // second's address sets up the changed certificate. The key must be host:port, as the
    // connection looks it up.
    TrustStore(cfg.trust_file).check("127.0.0.1:" + std::to_string(second->port()), pinned, false).value();
    auto refused = connect(cfg);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().cause(), protocol::Cause::SetupRefused);
    EXPECT_NE(refused.error().text().find("the CPU's certificate changed: it was " + pinned), std::string::npos)
        << refused.error().text();
    EXPECT_NE(refused.error().text().find("--accept-new-cert"), std::string::npos);

    cfg.accept_new_cert = true;
    auto accepted = connect(cfg);
    ASSERT_TRUE(accepted.has_value()) << accepted.error().text();
    EXPECT_EQ((*accepted)->certificate().trust, TrustVerdict::Accepted);
    EXPECT_EQ((*accepted)->certificate().previous, pinned);
    rt.run((*accepted)->close());
    // With the permission withdrawn, Known can only come from the stored pin, which shows that
    // accepting replaced the old fingerprint for good.
    cfg.accept_new_cert = false;
    auto later = connect(cfg);
    ASSERT_TRUE(later.has_value()) << later.error().text();
    EXPECT_EQ((*later)->certificate().trust, TrustVerdict::Known);
    rt.run((*later)->close());
}

TEST_F(SecureRoute, ACertificateFileVouchesForItsCpuOnly) {
    auto server = start();
    const auto own = dir / "own.pem";
    // The temporary stream closes at the end of the statement, so the certificate is on disk
    // before connect reads it.
    std::ofstream(own) << last_cert;
    auto other_pair = make_self_signed("another CPU");
    const auto other = dir / "other.pem";
    std::ofstream(other) << other_pair->cert_pem;

    auto cfg = config(*server);
    // The certificate is self-signed, so it serves as its own authority in the file.
    cfg.ca_file = own.string();
    auto good = connect(cfg);
    ASSERT_TRUE(good.has_value()) << good.error().text();
    EXPECT_TRUE((*good)->certificate().checked_by_file);
    rt.run((*good)->close());
    EXPECT_FALSE(std::filesystem::exists(cfg.trust_file));  // nothing pinned when a file decides

    cfg.ca_file = other.string();
    auto bad = connect(cfg);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().cause(), protocol::Cause::SetupRefused);
    EXPECT_NE(bad.error().text().find("does not pass the check against the given file"), std::string::npos)
        << bad.error().text();

    // A file that cannot be read is the caller's mistake and gives BadInput, unlike the
    // SetupRefused of a certificate that fails the check.
    cfg.ca_file = (dir / "missing.pem").string();
    auto missing = connect(cfg);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().cause(), protocol::Cause::BadInput);
}

TEST_F(SecureRoute, ACpuWithoutTheSecuredConnectionIsNamedSo) {
    // The two refusals come at different stages and must be told apart by their text. The S7-300
    // has the secured service switched on, so only its family makes it refuse.
    const struct {
        const char* name;
        CpuFamily family;
        bool secure;
        const char* says;
    } cases[] = {
        {"an S7-300 refuses the named TSAPs", CpuFamily::S7300, true, "it offers no secured connection there"},
        {"a CPU that ignores InitSSL", CpuFamily::S71500, false, "does not offer the secured connection"},
    };
    for (const auto& c : cases) {
        auto server = start(c.family, c.secure);
        auto r = connect(config(*server));
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error().cause(), protocol::Cause::SetupRefused) << c.name;
        EXPECT_NE(r.error().text().find(c.says), std::string::npos) << c.name << ": " << r.error().text();
    }
}

}  // namespace
}  // namespace ostra::s7::secure

namespace ostra::s7::secure {
namespace {

// Returns standard output only. A pipe that cannot be opened gives an empty string and the exit
// status is dropped, so a failing command shows up as missing lines in the caller's checks.
std::string run_command(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buf[4096];
        while (auto n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
        ::pclose(pipe);
    }
    return out;
}

// The capture shows the COTP frames; with the key log beside it tshark opens the
// handshake's offer and the application data of every frame after it.
TEST_F(SecureRoute, ACaptureWithItsKeyLogIsDecryptedByTshark) {
    if (std::system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "tshark is not installed (scripts/setup.sh)";
    auto server = start();
    const auto pcap = (dir / "secure.pcap").string();
    auto file = CaptureFile::create(pcap);
    ASSERT_TRUE(file.has_value());
    auto cfg = config(*server);
    cfg.capture = *file;
    // The key log is written during the handshake, so its path must be set before connect. Without
    // those keys tshark could not open the records.
    cfg.key_log_file = pcap + ".keys";
    {
        auto link = connect(cfg);
        ASSERT_TRUE(link.has_value()) << link.error().text();
        // The echo returns these nine bytes, so they cross once each way. That gives the two
        // decrypted records expected at the end, both with this content.
        const Bytes hello = {0x72, 0x02, 0x00, 0x01, 0x00, 0x72, 0x02, 0x00, 0x00};
        ASSERT_TRUE(rt.run((*link)->send(hello)).has_value());
        ASSERT_TRUE(rt.run((*link)->receive(3000)).has_value());
        rt.run((*link)->close());
    }
    file->reset();
    // The port was picked by the system, so tshark has to be told to decode it as TPKT.
    const std::string port = std::to_string(server->port());
    // One line per frame: its number, the offer's fields, and the decrypted bytes.
    const auto out = run_command("tshark -r " + pcap + " -d tcp.port==" + port + ",tpkt -o tls.keylog_file:" +
                                 cfg.key_log_file + " -X lua_script:" VANTREL_SOURCE_DIR "/scripts/wireshark/cotp_tls.lua" +
                                 " -T fields -E 'separator=|' -e frame.number -e tls.handshake.type" +
                                 " -e tls.handshake.ciphersuite -e tls.handshake.extensions.supported_version" +
                                 " -e tls.handshake.extensions_supported_group -e tls.record.content_type -e data.data 2>/dev/null");
    std::istringstream lines(out);
    std::string line;
    bool hello = false, finished = false;
    int decrypted = 0;
    while (std::getline(lines, line)) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string v; std::getline(fields, v, '|');) f.push_back(v);
        // getline yields nothing for an empty last field, so a frame without decrypted data gives
        // fewer than seven parts. The padding makes f[1] to f[6] readable for every line.
        f.resize(7);
        if (f[1] == "1") {
            hello = true;
            EXPECT_EQ(f[2], "0x1302,0x1301,0x00ff") << line;  // two suites and the renegotiation signal
            EXPECT_EQ(f[3], "0x0304") << line;
            EXPECT_EQ(f[4], "0x001d") << line;
        }
        // One frame can carry several handshake messages, listed with commas, hence the search for
        // 20 within the field. Records before this point are not counted, as the handshake's own
        // encrypted records also have type 23.
        if (f[1].find("20") != std::string::npos && hello) finished = true;
        // After the handshake every record is application data, and each one decrypts.
        if (finished && f[5] == "23") {
            ++decrypted;
            EXPECT_EQ(f[6], "720200010072020000") << line;
        }
    }
    EXPECT_TRUE(hello) << out;
    EXPECT_EQ(decrypted, 2) << out;
}

}  // namespace
}  // namespace ostra::s7::secure

namespace ostra::s7::secure {
namespace {

// A CPU refuses a read by address of a DB with optimized access; the check then
// finds the secured connection that reads it by name.
TEST_F(SecureRoute, AClassicReadOfAnOptimizedDbIsRefusedAndTheDoctorPointsToTheSecuredConnection) {
    // DB5 and DB6 differ only in the last flag, optimized access, so a different outcome for the
    // two reads can come from nothing else.
    auto server = start(CpuFamily::S71500, true, {{5, 16, {}, true}, {6, 16, {}, false}});
    S7Config cfg;
    cfg.host = "127.0.0.1";
    cfg.port = server->port();
    cfg.timeout_ms = 3000;
    auto client = rt.run(S7Client::connect(cfg));
    ASSERT_TRUE(client.has_value()) << client.error().text();
    // read_items reports a result for each item, so the refusal of DB5 does not hide the value of
    // DB6.
    auto items = rt.run((*client)->read_items({*S7Tag::parse_address("DB5.DBB0"), *S7Tag::parse_address("DB6.DBB0")}));
    ASSERT_TRUE(items.has_value());
    EXPECT_FALSE((*items)[0].value);
    EXPECT_NE((*items)[0].error.find("0x05"), std::string::npos) << (*items)[0].error;
    EXPECT_TRUE((*items)[1].value) << "a standard DB is still served by address";
    rt.run((*client)->disconnect());

    // The doctor gets only the configuration, not the failed read, so it has to find the optimized
    // block and the secured service itself. The verdict is compared whole and must not mention
    // DB6.
    const auto report = rt.run(run_doctor(cfg));
    EXPECT_TRUE(report.secure_offered);
    EXPECT_EQ(report.verdict, std::string("DB5 exists but cannot be read by address: it uses optimized access; ") +
                                  kSecureOffered + ".");
    EXPECT_NE(report.fix.find("secured connection"), std::string::npos) << report.fix;
}

}  // namespace
}  // namespace ostra::s7::secure
