// The simulator's status lists, frame by frame: the standard form, and a list
// longer than the PDU sent in parts the client asks for one by one.
#include <gtest/gtest.h>

#include "hex.hpp"
#include "sim/server_handler.hpp"
#include "wire/szl.hpp"

namespace ostra::s7::sim {
namespace {

using testing_support::from_hex;

// Moving an Answer hands over the vector's buffer, so the views in part stay valid; a copied one
// would still point into the source's frame.
struct Answer {
    wire::SzlPart part;
    Bytes frame;  // keeps the part's bytes alive
};

// Passes one request straight to the handler, with no socket. The handler takes what follows the
// 4-byte frame head, while the answer is parsed from byte 7, behind that head and 3 more transport
// bytes. If parsing fails, the test is marked failed and part stays default.
Answer ask(Session& s, Plc& plc, const Bytes& pdu) {
    Answer a{{}, {}};
    const auto frame = wire::wrap_s7(pdu);
    EXPECT_EQ(answer_payload(s, wire::ByteSpan(frame).subspan(4), plc, a.frame), Verdict::Reply);
    auto part = wire::parse_szl_answer(wire::ByteSpan(a.frame).subspan(7));
    EXPECT_TRUE(part) << part.error().display();
    if (part) a.part = *part;
    return a;
}

TEST(SimulatorSzl, ALongDiagnosticBufferComesInPartsAtPdu240) {
    Plc plc;
    // Events 0xA100 to 0xA127 in rising order, so the order of the decoded list can be told from
    // the numbers.
    for (std::uint16_t i = 0; i < 40; ++i) plc.state.record(cpu_event(std::uint16_t(0xA100 + i)));
    Session s{Phase::Serving};
    s.pdu_size = 240;
    wire::SzlAssembler assembler;
    auto a = ask(s, plc, wire::build_szl_request(1, wire::kSzlDiagBuffer, 0));
    std::size_t parts = 1;
    // Add the payload before the next ask() replaces the frame it points into.
    ASSERT_TRUE(assembler.add(a.part.payload));
    while (a.part.param.more_follows) {
        EXPECT_LE(a.frame.size() - 7, 240u);
        // The follow-up carries the parameters of the answer just received; its own number goes on
        // from the first request's 1, so the first follow-up is 2.
        a = ask(s, plc, wire::build_szl_follow_up(std::uint16_t(1 + parts), a.part.param));
        ASSERT_TRUE(assembler.add(a.part.payload));
        // Ends the loop if the handler never clears more_follows.
        ASSERT_LT(++parts, 20u);
    }
    EXPECT_GT(parts, 3u);
    const auto diag = wire::decode_diag_buffer(std::move(assembler).finish());
    ASSERT_EQ(diag.entries.size(), 43u) << "the 40 recorded and the three of its start";
    EXPECT_EQ(diag.entries.front().event_number, 0xA100 + 39) << "newest first";
    EXPECT_EQ(diag.entries.back().event_number, 0x4300);
}

TEST(SimulatorSzl, IdentityModeAndRefusals) {
    // The filled-in texts all differ, so a value landing in the wrong CpuInfo field shows up;
    // CpuInfo lists them in another order than the identity does.
    Plc plc(1 << 20, S7ServerIdentity{"STATION-7", "CPU-A", "TYPE-B", "6ES7 111-1AA11-0AB0", "SN-9", "V4.5.6", "", "", ""});
    Session s{Phase::Serving};
    auto component = ask(s, plc, wire::build_szl_request(1, wire::kSzlComponentId, 0));
    auto module = ask(s, plc, wire::build_szl_request(2, wire::kSzlModuleId, 0));
    wire::SzlAssembler ca, ma;
    ASSERT_TRUE(ca.add(component.part.payload));
    ASSERT_TRUE(ma.add(module.part.payload));
    const auto info = wire::decode_cpu_info(std::move(ca).finish(), std::move(ma).finish());
    EXPECT_EQ(info, (CpuInfo{"TYPE-B", "SN-9", "STATION-7", "CPU-A", "V4.5.6", "6ES7 111-1AA11-0AB0", "", "", ""}));

    // Asks afresh on each call, with a new assembler because finish() consumes it.
    auto mode = [&] {
        auto m = ask(s, plc, wire::build_szl_request(3, wire::kSzlModeState, 0));
        wire::SzlAssembler a;
        EXPECT_TRUE(a.add(m.part.payload));
        return wire::decode_plc_mode(std::move(a).finish()).mode;
    };
    EXPECT_EQ(mode(), "RUN");
    plc.state.set_mode(CpuMode::Stop);
    EXPECT_EQ(mode(), "STOP");

    // A list we do not offer is refused in the answer, and the connection goes on.
    Bytes out;
    // Not sent through ask(), which expects an answer that parses as a list part.
    const auto frame = wire::wrap_s7(wire::build_szl_request(4, 0x0F9C, 0));
    ASSERT_EQ(answer_payload(s, wire::ByteSpan(frame).subspan(4), plc, out), Verdict::Reply);
    auto refused = wire::parse_szl_answer(wire::ByteSpan(out).subspan(7));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "PLC error 0xD401 (the CPU does not know this system status list)");
}

}  // namespace
}  // namespace ostra::s7::sim
