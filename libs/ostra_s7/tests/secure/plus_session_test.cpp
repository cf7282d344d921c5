// The session over the secured connection against a peer that answers with a
// real CPU's bytes: CreateObject and its version echo as an S7-1200 answered
// them, the system limits, a refused tag, and the SystemEvent that ends a session.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "hex.hpp"
#include "ostra/s7/plus/ids.hpp"
#include "ostra/s7/secure_server.hpp"
#include "runtime.hpp"
#include "secure/plus_session.hpp"

namespace ostra::s7::secure {
namespace {

using testing_support::from_hex;
using testing_support::Runtime;
namespace ids = plus::ids;

// A captured CreateObject reply of an S7-1200 V2.2 (ReturnValue 17, session 0x3C0).
constexpr const char* kCreateObjectReply =
    "7201007a32000004ca0000000136110287408707a100000120821f0000a38169"
    "001500a3823200170000013a823b00048200823c00048140823d00048480c040"
    "823e00048480c040823f00151b313b36455337203231342d31484533302d3058"
    "4230203b56322e328240001505323b37393382410003000300a2000000007201"
    "0000";
// Its captured answer to the version echo.
constexpr const char* kEchoReply = "720200103200000542000000023400000000000072020000";
// A SystemEvent as an S7-1200 sends before it drops a session.
constexpr const char* kSystemEvent = "72fe001000000000000002f60000000000000000";

// Answers each request from a script; frames are cut from the decrypted stream with the codec.
class ScriptedCpu : public SecureHandler {
public:
    using Answer = std::function<std::optional<plus::Bytes>(const plus::Bytes& request)>;
    explicit ScriptedCpu(Answer a) : answer_(std::move(a)) {}
    std::optional<std::vector<std::uint8_t>> on_data(std::span<const std::uint8_t> plain) override {
        buffer_.insert(buffer_.end(), plain.begin(), plain.end());
        std::vector<std::uint8_t> out;
        for (;;) {
            auto fragment = plus::parse_fragment(buffer_, plus::FrameSource::Stream);
            if (!fragment) break;
            const auto used = fragment->size;
            auto pdu = assembler_.add(*fragment);
            if (!pdu) return std::nullopt;
            buffer_.erase(buffer_.begin(), buffer_.begin() + std::ptrdiff_t(used));
            if (!*pdu) continue;
            auto reply = answer_((*pdu)->data);
            if (!reply) return std::nullopt;
            out.insert(out.end(), reply->begin(), reply->end());
        }
        return out;
    }

private:
    Answer answer_;
    plus::Bytes buffer_;
    plus::PduAssembler assembler_;
};

// The reply's header with the request's sequence number.
plus::Bytes with_seq(plus::Bytes frame, const plus::Bytes& request) {
    frame[4 + 7] = request[7];
    frame[4 + 8] = request[8];
    return frame;
}

class Session : public ::testing::Test {
protected:
    void start(ScriptedCpu::Answer answer) {
        auto cert = make_server_certificate("scripted CPU");
        ASSERT_TRUE(cert.has_value());
        S7ServerOptions options;
        options.bind_address = "127.0.0.1";
        ASSERT_TRUE(offer_secure(options, *cert, [answer] { return std::make_unique<ScriptedCpu>(answer); }));
        auto s = rt.run(S7Server::start({}, 0, options));
        ASSERT_TRUE(s.has_value());
        server = *s;
    }
    Result<std::shared_ptr<PlusSession>> open() {
        SecureConfig cfg;
        cfg.host = "127.0.0.1";
        cfg.port = server->port();
        cfg.timeout_ms = 3000;
        cfg.trust_file = std::filesystem::temp_directory_path() /
                         ("vantrel-session-" + std::to_string(::getpid()) + ".txt");
        std::filesystem::remove(cfg.trust_file);
        return rt.run(PlusSession::open(cfg));
    }
    void TearDown() override {
        if (server) rt.run(server->stop());
    }
    Runtime rt;
    std::shared_ptr<S7Server> server;
};

// What the session sends and how it reads a real CPU's answers, step by step.
TEST_F(Session, ASessionIsMadeEchoedAndReadsWithTheCpusLimits) {
    std::vector<plus::ItemAddress> reads;
    std::optional<plus::PValue> echoed;
    std::vector<std::uint32_t> integrity;
    start([&](const plus::Bytes& req) -> std::optional<plus::Bytes> {
        const auto peek = plus::peek_pdu(req);
        if (!peek) return std::nullopt;
        switch (plus::Function(peek->function)) {
            case plus::Function::CreateObject: {
                const auto create = plus::parse_create_object_request(req);
                EXPECT_TRUE(create.has_value());
                if (create) {
                    EXPECT_EQ(create->header.session, plus::kNullSession);
                    EXPECT_EQ(create->body.object.class_id, ids::kClassServerSession);
                }
                return with_seq(from_hex(kCreateObjectReply), req);
            }
            case plus::Function::SetMultiVariables: {
                const auto set = plus::parse_set_multi_variables(req);
                EXPECT_TRUE(set.has_value());
                if (!set) return std::nullopt;
                EXPECT_EQ(set->header.session, 0x3C0u);
                EXPECT_EQ(set->body.in_object, 0x3C0u);
                EXPECT_EQ(set->body.attributes, std::vector<std::uint32_t>{ids::kServerSessionVersion});
                if (!set->body.values.empty()) echoed = set->body.values.front().value;
                if (set->tail.integrity) integrity.push_back(*set->tail.integrity);
                return with_seq(from_hex(kEchoReply), req);
            }
            case plus::Function::GetMultiVariables: {
                const auto get = plus::parse_get_multi_variables(req);
                if (!get) return std::nullopt;
                if (get->tail.integrity) integrity.push_back(*get->tail.integrity);
                plus::GetMultiVariablesReply reply;
                std::uint32_t n = 0;
                for (const auto& item : get->body.items) {
                    reads.push_back(item);
                    ++n;
                    if (item.area == ids::kObjectRoot)  // the system limits: 2 items per request
                        reply.values.push_back({n, plus::PValue::scalar(plus::PType::DInt, std::int64_t(2))});
                    else if (item.crc == 0xBAD)
                        reply.errors.push_back({n, plus::ReturnValue{0x8009890012CBFFEFull}});
                    else
                        reply.values.push_back({n, plus::PValue::scalar(plus::PType::Int, std::int64_t(item.lids[0]))});
                }
                plus::ResponseHeader h{peek->function, peek->seq, std::uint8_t(plus::Flags::Normal)};
                return plus::frame_single(plus::Version::V2, *plus::build_get_multi_variables_reply(h, reply, {}));
            }
            default: return std::nullopt;
        }
    });
    auto session = open();
    ASSERT_TRUE(session.has_value()) << session.error().text();
    EXPECT_EQ((*session)->session_id(), 0x3C0u);
    EXPECT_EQ((*session)->cpu_version(), "1;6ES7 214-1HE30-0XB0 ;V2.2");
    EXPECT_EQ((*session)->read_limit(), 2u);

    // The CPU's version struct comes back as HMIs echo it: only the PAOM string emptied.
    ASSERT_TRUE(echoed.has_value());
    EXPECT_EQ(echoed->struct_id, ids::kSessionVersionStruct);
    ASSERT_NE(echoed->member(ids::kPaomString), nullptr);
    EXPECT_EQ(std::get<std::string>(echoed->member(ids::kPaomString)->values.at(0)), "");
    EXPECT_EQ(std::get<std::string>(echoed->member(ids::kProjectFormat)->values.at(0)), "2;793");

    // Five tags in requests of two, the refused one named.
    std::vector<plus::ItemAddress> items;
    for (std::uint32_t lid = 9; lid < 14; ++lid) items.push_back({lid == 11 ? 0xBADu : 0x1234u, ids::kDbBase + 1, ids::kDbValueActual, {lid}});
    reads.clear();
    auto got = rt.run((*session)->read(items));
    ASSERT_TRUE(got.has_value()) << got.error().text();
    ASSERT_EQ(got->size(), 5u);
    EXPECT_EQ(reads, items);
    for (std::size_t i = 0; i < 5; ++i) {
        if (i == 2) {
            ASSERT_TRUE((*got)[i].error.has_value());
            EXPECT_EQ(item_error(*(*got)[i].error).text(), "the PLC's program changed: browse again");
            continue;
        }
        ASSERT_TRUE((*got)[i].value.has_value()) << i;
        EXPECT_EQ(std::get<std::int64_t>((*got)[i].value->values.at(0)), std::int64_t(9 + i));
    }
    // Set and get requests count apart, each without gaps.
    EXPECT_EQ(integrity, (std::vector<std::uint32_t>{0, 0, 1, 2, 3}));
    rt.run((*session)->close());
}

TEST_F(Session, TheCpusRefusalsEndTheSessionWithTheirKinds) {
    const struct {
        const char* name;
        const char* create_reply;  // nullptr: the real one
        const char* then;          // the answer to the version echo
        protocol::Cause cause;
        const char* says;
    } cases[] = {
        {"a SystemEvent", nullptr, kSystemEvent, protocol::Cause::Closed, "the CPU ended the session with a SystemEvent"},
        {"a refused session", "72010017320000 04ca 0000 0001 36 c08895b080ef91fff4 00000000 72010000", nullptr,
         protocol::Cause::PlcRefused, "the PLC refused the session: -12 ObjectNotFound"},
        {"a CPU that hangs up", nullptr, "", protocol::Cause::Closed, "the CPU ended the session"},
    };
    for (const auto& c : cases) {
        start([&](const plus::Bytes& req) -> std::optional<plus::Bytes> {
            const auto peek = plus::peek_pdu(req);
            if (!peek) return std::nullopt;
            if (plus::Function(peek->function) == plus::Function::CreateObject)
                return with_seq(from_hex(c.create_reply ? c.create_reply : kCreateObjectReply), req);
            if (std::string_view(c.then).empty()) return std::nullopt;
            return from_hex(c.then);
        });
        auto session = open();
        ASSERT_FALSE(session.has_value()) << c.name;
        EXPECT_EQ(session.error().cause(), c.cause) << c.name << ": " << session.error().text();
        EXPECT_NE(session.error().text().find(c.says), std::string::npos) << c.name << ": " << session.error().text();
        rt.run(server->stop());
        server.reset();
    }
}

}  // namespace
}  // namespace ostra::s7::secure
