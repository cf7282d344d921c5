// The CPU the simulator plays, frame by frame: which connection requests its
// family answers, the PDU it grants, PUT/GET, protection and password, and its
// connection resources.
#include <gtest/gtest.h>

#include "hex.hpp"
#include "sim/server_handler.hpp"
#include "sim/server_user_data.hpp"
#include "wire/password.hpp"
#include "wire/szl.hpp"
#include "wire/user_data.hpp"

namespace ostra::s7::sim {
namespace {

using testing_support::from_hex;
using testing_support::to_hex;

// A class-0 connection request for TPDU size 1024 with the client's TSAP and the one it calls.
Bytes connection_request(std::uint16_t local, std::uint16_t remote) {
    // The length fields are fixed because both TSAPs are two bytes: 0x16 is 22 bytes in all, and
    // 0x11 is the 17 that follow the length byte itself. The client's own reference is 1, which
    // the disconnect answers in these tests repeat as 00 01.
    return {0x03, 0x00, 0x00, 0x16, 0x11, 0xE0, 0x00, 0x00, 0x00, 0x01, 0x00, 0xC0, 0x01, 0x0A, 0xC1, 0x02,
            std::uint8_t(local >> 8), std::uint8_t(local), 0xC2, 0x02, std::uint8_t(remote >> 8), std::uint8_t(remote)};
}

// A client connection without a socket. The Plc is shared by reference, so peers built on the same
// one see the same memory and connection resources, while the phase, granted PDU and password
// state belong to the peer's own Session. A default Session still expects the connection request;
// tests that skip the handshake pass Session{Phase::Serving}.
struct Peer {
    Plc& plc;
    Session session{};
    Bytes out{};

    // The answer frame as hex, or "closed" when nothing is sent.
    std::string send(const Bytes& frame, Verdict* verdict = nullptr) {
        // The handler takes the payload after the 4-byte TPKT header, while the answer in out
        // carries its own TPKT header.
        const auto v = answer_payload(session, ByteSpan(frame).subspan(4), plc, out);
        if (verdict) *verdict = v;
        // ReplyClose also returns the frame, so a refusal shows up as its disconnect request. A
        // caller that must tell it from a normal Reply has to ask for the verdict.
        return v == Verdict::Close ? "closed" : to_hex(out);
    }
    std::string send(std::string_view hex) { return send(from_hex(hex)); }
    // Connection request and setup with a PDU wish; returns the PDU granted, or 0 when refused.
    std::uint16_t open(std::uint16_t local, std::uint16_t remote, std::uint16_t pdu_wish = 480) {
        const auto cc = from_hex(send(connection_request(local, remote)));
        // Byte 5 comes after the 4 TPKT bytes and the length byte and holds the frame type: 0xD0
        // is a connection confirm, while a refusal has 0x80 there.
        if (cc.size() < 6 || cc[5] != 0xD0) return 0;
        // The wish fills the last two bytes, high byte first, so the default 480 goes out as 01
        // e0. The two 00 01 fields before it ask for one outstanding job in each direction.
        const Bytes setup = {0x03, 0x00, 0x00, 0x19, 0x02, 0xF0, 0x80, 0x32, 0x01, 0x00, 0x00, 0x00, 0x00,
                             0x00, 0x08, 0x00, 0x00, 0xF0, 0x00, 0x00, 0x01, 0x00, 0x01,
                             std::uint8_t(pdu_wish >> 8), std::uint8_t(pdu_wish)};
        const auto ack = from_hex(send(setup));
        // The answer's header is two bytes longer than the request's because it carries an error
        // class and code. That gives 4 + 3 + 12 + 8 = 27 bytes, with the granted PDU in bytes 25
        // and 26.
        return ack.size() >= 27 ? std::uint16_t(ack[25] << 8 | ack[26]) : 0;
    }
};

// The other constructor arguments are the same for each caller, so two CPUs made here differ by
// their personality alone.
Plc make_plc(Personality how) { return Plc(std::size_t(1) << 20, {}, {}, {}, std::move(how)); }

// The called TSAP has the connection type in its high byte and rack * 32 + slot in its low byte:
// 0x0121 is a PG connection to rack 1, slot 1, since 1 * 32 + 1 = 0x21. The LOGO! and S7-200 rows
// use fixed TSAP pairs instead, so there the client's own TSAP decides too.
TEST(SimulatorPersonality, EachFamilyAnswersOnlyItsOwnTsaps) {
    const struct {
        CpuFamily family;
        std::uint16_t local, remote;
        bool accepted;
    } cases[] = {
        {CpuFamily::S71500, 0x0100, 0x0101, true},   // PG, rack 0 slot 1
        {CpuFamily::S71500, 0x0100, 0x0100, true},   // slot 0
        {CpuFamily::S71500, 0x0100, 0x0302, false},  // slot 2
        {CpuFamily::S71500, 0x0100, 0x0121, false},  // rack 1 slot 1
        {CpuFamily::S71500, 0x0100, 0x0201, true},   // OP
        {CpuFamily::S71500, 0x0100, 0x0401, false},  // no such connection type
        {CpuFamily::S71200, 0x0100, 0x0301, true},
        {CpuFamily::S71200, 0x0100, 0x0102, false},
        {CpuFamily::S7300, 0x0100, 0x0102, true},
        {CpuFamily::S7300, 0x0100, 0x0101, false},
        {CpuFamily::S7400, 0x0100, 0x0302, true},
        {CpuFamily::S7400, 0x0100, 0x0100, false},
        {CpuFamily::Logo, 0x0100, 0x0200, true},
        {CpuFamily::Logo, 0x1000, 0x2000, true},
        {CpuFamily::Logo, 0x1000, 0x0200, false},  // the pairs do not mix
        {CpuFamily::Logo, 0x0100, 0x0102, false},  // an S7-300's TSAPs
        {CpuFamily::S7200, 0x4D57, 0x4D57, true},
        {CpuFamily::S7200, 0x0100, 0x4D57, false},
        {CpuFamily::S7200, 0x0100, 0x0101, false},
        {CpuFamily::S7200Smart, 0x1000, 0x0300, true},
        {CpuFamily::S7200Smart, 0x0100, 0x0101, true},
        {CpuFamily::S7200Smart, 0x0100, 0x0102, false},
    };
    for (const auto& c : cases) {
        // A new CPU for each row keeps connections accepted in earlier rows from using up the
        // resources of this one.
        auto plc = make_plc({.family = c.family});
        Peer peer{plc};
        Verdict verdict{};
        const auto answer = peer.send(connection_request(c.local, c.remote), &verdict);
        const auto name = std::string(cpu_family_name(c.family)) + " " + to_hex(Bytes{std::uint8_t(c.local >> 8),
                          std::uint8_t(c.local), std::uint8_t(c.remote >> 8), std::uint8_t(c.remote)});
        if (c.accepted) {
            EXPECT_EQ(verdict, Verdict::Reply) << name;
            EXPECT_EQ(peer.session.phase, Phase::AwaitSetup) << name;
        } else {
            // A disconnect request with our reference 1 and reason "address unknown", then the end.
            EXPECT_EQ(verdict, Verdict::ReplyClose) << name;
            // After the type 0x80 come the client's reference, the server's reference and the
            // reason, 03. A CPU with no free connection sends the same frame with reason 01, as
            // the resource test below checks.
            EXPECT_EQ(answer, "03 00 00 0b 06 80 00 01 00 01 03") << name;
        }
    }
}

// A wish of 0 counts as no wish and gets the family's limit. The S7-1500 rows show the three
// outcomes with its limit of 960: 2000 is cut to 960, 480 is granted as asked, and 0 becomes 960.
TEST(SimulatorPersonality, PduIsTheLowerOfTheWishAndTheFamilysLimit) {
    const struct {
        CpuFamily family;
        std::uint16_t local, remote, wish, granted;
    } cases[] = {
        {CpuFamily::S71500, 0x0100, 0x0101, 960, 960},  {CpuFamily::S71500, 0x0100, 0x0101, 2000, 960},
        {CpuFamily::S71500, 0x0100, 0x0101, 480, 480},  {CpuFamily::S71500, 0x0100, 0x0101, 0, 960},
        {CpuFamily::S71200, 0x0100, 0x0101, 960, 480},  {CpuFamily::S7400, 0x0100, 0x0102, 960, 480},
        {CpuFamily::S7300, 0x0100, 0x0102, 480, 240},   {CpuFamily::Logo, 0x0100, 0x0200, 480, 240},
        {CpuFamily::S7200, 0x4D57, 0x4D57, 960, 240},   {CpuFamily::S7200Smart, 0x1000, 0x0300, 480, 240},
    };
    for (const auto& c : cases) {
        auto plc = make_plc({.family = c.family});
        Peer peer{plc};
        EXPECT_EQ(peer.open(c.local, c.remote, c.wish), c.granted) << cpu_family_name(c.family) << " " << c.wish;
        // The session has to keep the same number the client was told. A refused connection cannot
        // slip through here, because open() then returns 0, which no row expects.
        EXPECT_EQ(peer.session.pdu_size, c.granted);
    }
}

// The LOGO! gets its DB1 of 850 bytes without any configured block, while the S7-300 has just the
// DB7 it was given. One-byte reads on both sides of an area's end pin its size: offset 7 is the
// last flag byte of the LOGO!, so it has 8, and offset 2047 is the last input byte of the S7-300,
// so it has 2048.
TEST(SimulatorPersonality, SmallCpusShowTheirVariableMemoryAsDb1AndFixedAreas) {
    auto logo = make_plc({.family = CpuFamily::Logo});
    EXPECT_EQ(logo.memory.data_blocks(), std::vector<std::uint16_t>{1});
    EXPECT_EQ(logo.memory.data_block(1)->size(), 850u);
    Bytes byte(1);
    EXPECT_EQ(logo.memory.read(0x83, 0, 7, byte), Access::Ok);
    EXPECT_EQ(logo.memory.read(0x83, 0, 8, byte), Access::OutOfRange);
    auto s7300 = make_plc({.family = CpuFamily::S7300, .data_blocks = {{7, 10}}});
    EXPECT_EQ(s7300.memory.data_blocks(), std::vector<std::uint16_t>{7});
    EXPECT_EQ(s7300.memory.read(0x81, 0, 2047, byte), Access::Ok);
    EXPECT_EQ(s7300.memory.read(0x81, 0, 2048, byte), Access::OutOfRange);
}

// Reads two bytes of DB1 from byte 0. The 05 00 after the first zeros is the request's reference,
// which the answer must repeat.
constexpr std::string_view kReadDb1 =
    "03 00 00 1f 02 f0 80 32 01 00 00 00 05 00 0e 00 00 04 01 12 0a 10 02 00 02 00 01 84 00 00 00";
// Writes 12 34 to the same two bytes that kReadDb1 reads. The data length 00 10 counts bits, so 16
// stands for the two bytes.
constexpr std::string_view kWriteDb1 =
    "03 00 00 25 02 f0 80 32 01 00 00 00 06 00 0e 00 06 05 01 12 0a 10 02 00 02 00 01 84 00 00 00 00 04 00 10 12 34";

// The refusal is the header error 81 04 with an item count of 0 and no data, so there is no item
// return code to look at. That differs from the protection levels below, which answer with a code
// for the item.
TEST(SimulatorPersonality, WithoutPutGetReadsAndWritesAreRefusedInTheHeader) {
    auto plc = make_plc({.put_get = false, .data_blocks = {{1, 4}}});
    Peer peer{plc, Session{Phase::Serving}};
    EXPECT_EQ(peer.send(kReadDb1), "03 00 00 15 02 f0 80 32 03 00 00 00 05 00 02 00 00 81 04 04 00");
    EXPECT_EQ(peer.send(kWriteDb1), "03 00 00 15 02 f0 80 32 03 00 00 00 06 00 02 00 00 81 04 05 00");
    Bytes db1(2);
    // Reads the memory directly, past the connection that refuses reads. A write that was refused
    // in the answer but still carried out would show 12 34 here.
    plc.memory.read(0x84, 1, 0, db1);
    EXPECT_EQ(to_hex(db1), "00 00");
    // Status lists stay open, as on a real S7-1200/1500.
    const auto szl = wire::wrap_s7(wire::build_szl_request(7, wire::kSzlModuleId, 0));
    const auto answer = from_hex(peer.send(szl));
    // Seven bytes come before the S7 part: the 4-byte TPKT header and the 3-byte COTP data header.
    auto part = wire::parse_szl_answer(ByteSpan(answer).subspan(7));
    ASSERT_TRUE(part);
    EXPECT_EQ(part->param.error, 0);
}

// A user-data request of the security group with the scrambled password.
Bytes password_request(std::uint8_t subfunction, std::string_view password) {
    const auto scrambled = wire::encode_password(password).value();
    // UdData holds a span over scrambled, so scrambled has to stay alive until the frame is built.
    // Withdrawing a password sends no data, and the password argument is then left out of the
    // frame.
    const auto data = subfunction == wire::kSubSetPassword
                          ? wire::UdData{wire::kUdRcOk, wire::kTsOctetString, ByteSpan(scrambled)}
                          : wire::ud_no_data();
    return wire::wrap_s7(wire::build_user_data(3, wire::ud_request(wire::UdGroup::Security, subfunction), data));
}

std::uint16_t user_data_error(const std::string& answer_hex) {
    const auto answer = from_hex(answer_hex);
    auto ud = wire::parse_user_data_answer(ByteSpan(answer).subspan(7));
    // An answer that does not parse gives 0xFFFF, which differs from both 0 and 0xD602, so it
    // cannot pass for an accepted or a refused password.
    return ud ? ud->param.error : 0xFFFF;
}

// Level 1 protects nothing, level 2 refuses writes, and level 3 refuses reads as well; upload and
// delete are refused from level 2 on. The same checks run before a password, after a wrong one,
// after the right one and after it is withdrawn, so each step shows whether it changed the access.
TEST(SimulatorPersonality, ProtectionLevelsRefuseWhatTheyProtectUntilThePasswordIsGiven) {
    constexpr std::string_view kStartUpload =
        "03 00 00 23 02 f0 80 32 01 00 00 00 13 00 12 00 00 1d 00 00 00 00 00 00 00 09 5f 30 41 30 30 30 30 31 41";
    constexpr std::string_view kDelete =
        "03 00 00 2b 02 f0 80 32 01 00 00 00 17 00 1a 00 00 28 00 00 00 00 00 00 fd 00 0a 01 00 30 41 30 30 30 30 31 42 "
        "05 5f 44 45 4c 45";
    struct Outcome {
        std::string_view read_code, write_code;  // item return codes
        bool upload_refused, delete_refused;
    };
    const struct {
        std::uint8_t level;
        Outcome locked;
    } cases[] = {
        {1, {"ff", "ff", false, false}},
        {2, {"ff", "03", true, true}},
        {3, {"03", "03", true, true}},
    };
    for (const auto& c : cases) {
        auto plc = make_plc({.protection_level = c.level, .password = "secret", .data_blocks = {{1, 4}}});
        Peer peer{plc, Session{Phase::Serving}};
        // Delete is left out of this repeated check because level 1 carries it out, and the later
        // reads and writes still need the block.
        auto check = [&](const Outcome& want, std::string_view when) {
            const auto name = "level " + std::to_string(c.level) + ", " + std::string(when);
            const auto read = peer.send(kReadDb1);
            // In the hex text a byte takes three characters, so byte 21 starts at 21 * 3. It is
            // the item's return code, after 4 TPKT, 3 COTP and 12 header bytes and the 2 parameter
            // bytes for function and item count.
            EXPECT_EQ(read.substr(21 * 3, 2), want.read_code) << name << ": " << read;
            const auto write = peer.send(kWriteDb1);
            EXPECT_EQ(write.substr(21 * 3, 2), want.write_code) << name << ": " << write;
            const auto upload = peer.send(kStartUpload);
            // A refused upload carries the error code D2 41 in its answer. Searching the text for
            // it spares the test from knowing where it sits, which also suits the delete answer
            // below.
            EXPECT_EQ(upload.find("d2 41") != std::string::npos, want.upload_refused) << name << ": " << upload;
        };
        check(c.locked, "no password");
        EXPECT_EQ(user_data_error(peer.send(password_request(wire::kSubSetPassword, "wrong"))), 0xD602);
        check(c.locked, "a wrong password");
        EXPECT_EQ(user_data_error(peer.send(password_request(wire::kSubSetPassword, "secret"))), 0);
        // With the right password the three levels behave alike, as level 1 does without one.
        check({"ff", "ff", false, false}, "the password");
        EXPECT_EQ(user_data_error(peer.send(password_request(wire::kSubClearPassword, ""))), 0);
        check(c.locked, "the password withdrawn");
        // Another connection has not given it.
        Peer other{plc, Session{Phase::Serving}};
        EXPECT_EQ(other.send(kWriteDb1).substr(21 * 3, 2), c.locked.write_code);
        // Runs after the password is withdrawn, so the locked outcome applies again. It comes
        // after the reads and writes because level 1 accepts it.
        EXPECT_EQ(peer.send(kDelete).find("d2 41") != std::string::npos, c.locked.delete_refused) << int(c.level);

        // The protection record reports the level.
        const auto szl = from_hex(peer.send(wire::wrap_s7(wire::build_szl_request(8, wire::kSzlProtection, 4))));
        auto part = wire::parse_szl_answer(ByteSpan(szl).subspan(7));
        ASSERT_TRUE(part);
        wire::SzlAssembler list;
        ASSERT_TRUE(list.add(part->payload));
        EXPECT_EQ(wire::decode_protection(std::move(list).finish()).effective_level, c.level);
    }
}

// A CPU without a configured password accepts none: the request gets the same 0xD602 as a wrong
// password, and the session gains no rights.
TEST(SimulatorPersonality, ThePasswordIsRefusedWhenNoneIsSet) {
    auto plc = make_plc({});
    Peer peer{plc, Session{Phase::Serving}};
    EXPECT_EQ(user_data_error(peer.send(password_request(wire::kSubSetPassword, ""))), 0xD602);
    EXPECT_FALSE(peer.session.legitimized);
}

// Traced with one PG and two OP resources: the first 0x01 connection takes the PG place and the
// second is refused, two 0x02 connections fit and the third is refused, and 0x03 still gets in
// because it draws on neither pool.
TEST(SimulatorPersonality, ConnectionResourcesArePerTypeAndComeBack) {
    auto plc = make_plc({.max_pg_connections = 1, .max_op_connections = 2});
    const struct {
        std::uint16_t remote;
        bool accepted;
    } sequence[] = {{0x0101, true}, {0x0101, false}, {0x0201, true}, {0x0201, true}, {0x0201, false}, {0x0301, true}};
    std::vector<Peer> peers;
    for (const auto& step : sequence) {
        // The peers are kept after their step because the resource held by the first one's session
        // is given back by hand below.
        peers.push_back(Peer{plc});
        Verdict verdict{};
        const auto answer = peers.back().send(connection_request(0x0100, step.remote), &verdict);
        EXPECT_EQ(verdict == Verdict::Reply, step.accepted) << std::hex << step.remote << ": " << answer;
        if (!step.accepted) {
            EXPECT_EQ(answer, "03 00 00 0b 06 80 00 01 00 01 01") << "reason: congestion at the TSAP";
        }
    }
    // The server gives a resource back when its connection ends.
    plc.resources.give_back(*peers[0].session.resource);
    Peer again{plc};
    // open() gives 0 for a refused connection, so 960 proves that the freed PG place was taken
    // again.
    EXPECT_EQ(again.open(0x0100, 0x0101, 960), 960);
}

// Having no blocks of a type is a normal result: error 0 and an OK return code with an empty
// payload, so a client that walks through the block types need not treat it as a failure.
TEST(SimulatorPersonality, ABlockTypeWithoutBlocksIsAnEmptyList) {
    Plc plc;
    Peer peer{plc, Session{Phase::Serving}};
    const auto answer = peer.send("03 00 00 1f 02 f0 80 32 07 00 00 11 00 00 08 00 06 00 01 12 04 11 43 02 00 ff 09 00 02 30 45");
    auto ud = wire::parse_user_data_answer(ByteSpan(from_hex(answer)).subspan(7));
    ASSERT_TRUE(ud) << answer;
    EXPECT_EQ(ud->param.error, 0) << answer;
    EXPECT_EQ(ud->data.return_code, wire::kUdRcOk) << answer;
    EXPECT_TRUE(ud->data.payload.empty()) << answer;
}

// A client may ask with index 0 when it does not know the record's number. For the protection
// list, index 0 must return the same record as index 4. The list's head is 8 bytes, the id, index,
// record length and record count, so the comparison starts after it.
TEST(SimulatorPersonality, StatusListsAtIndexZeroGiveTheirOneRecord) {
    const struct {
        std::uint16_t id, index, same_as;
    } cases[] = {{wire::kSzlCommCaps, 0, 1}, {wire::kSzlProtection, 0, 4}, {0x0132, 0, 4}};
    for (const auto& c : cases) {
        Plc plc;
        std::size_t unit = 0;
        auto zero = szl_payload(c.id, c.index, plc, unit);
        auto named = szl_payload(c.id, c.same_as, plc, unit);
        ASSERT_TRUE(zero.has_value()) << std::hex << c.id;
        ASSERT_TRUE(named.has_value()) << std::hex << c.id;
        // Only the index in the list's head differs.
        EXPECT_EQ(to_hex(Bytes(zero->begin() + 8, zero->end())), to_hex(Bytes(named->begin() + 8, named->end())));
    }
    Plc plc;
    std::size_t unit = 0;
    // The two codes tell a client what to change: 0xD402 means the list exists but not with this
    // index, 0xD401 that the list itself is missing.
    EXPECT_EQ(szl_payload(wire::kSzlCommCaps, 2, plc, unit).error(), 0xD402) << "an index not offered";
    EXPECT_EQ(szl_payload(0x0F99, 0, plc, unit).error(), 0xD401) << "a list not offered";
}

}  // namespace
}  // namespace ostra::s7::sim
