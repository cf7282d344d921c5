// The simulator's answers, frame by frame, without sockets.
#include <gtest/gtest.h>

#include <random>

#include "hex.hpp"
#include "sim/server_handler.hpp"

namespace ostra::s7::sim {
namespace {

using testing_support::to_hex;
using testing_support::from_hex;

// Memory as the reference captures had it: DB1 of 64 bytes with a real, a bit,
// a word and a string; DB2 of 1000 bytes holding i mod 256; no DB99.
void fill_reference_memory(PlcMemory& m) {
    // DB1 is created with a fixed size because the tests probe its end at byte 64. DB2 needs no
    // such call: a write as Writer::Owner creates the block, which a client's write does not.
    m.create_data_block(1, 64);
    const Bytes real = from_hex("44 b5 50 00"), word = from_hex("04 d2"), text = from_hex("14 05 68 65 6c 6c 6f");
    // Offsets here are bytes, while the frames address bits: the word at byte 10 is address 0x50
    // on the wire. The 08 at byte 8 is bit 8.3, and the text at byte 30 starts with its maximum
    // length 20 and its length 5.
    m.write(0x84, 1, 0, real, Writer::Owner);
    m.write(0x84, 1, 8, from_hex("08"), Writer::Owner);
    m.write(0x84, 1, 10, word, Writer::Owner);
    m.write(0x84, 1, 30, text, Writer::Owner);
    Bytes db2(1000);
    for (std::size_t i = 0; i < db2.size(); ++i) db2[i] = std::uint8_t(i);
    m.write(0x84, 2, 0, db2, Writer::Owner);
}

// Feeds frames straight into answer_payload. The session begins in the serving phase, so most
// tests skip the handshake, and those about the handshake reset it first. Session and memory last
// for the whole test, so each frame sees what earlier ones left.
class Handler : public ::testing::Test {
protected:
    void SetUp() override { fill_reference_memory(memory); }

    // Sends one whole frame (TPKT header included) and returns the answer frame, or "closed".
    std::string send(std::string_view frame_hex) {
        const auto frame = from_hex(frame_hex);
        // answer_payload takes the payload without the four bytes of TPKT header but writes a
        // whole frame with one. The frames passed in must therefore have at least four bytes.
        const auto verdict = answer_payload(session, ByteSpan(frame).subspan(4), plc, out);
        if (verdict == Verdict::Close) return "closed";
        // Every answer in these tests passes this check: 00 16 in bytes 2 and 3 must mean a frame
        // of 22 bytes.
        EXPECT_EQ(out.size(), std::size_t(out[2]) << 8 | out[3]) << "TPKT length";
        return to_hex(out);
    }
    std::string send(const Bytes& frame) { return send(to_hex(frame)); }

    Plc plc;
    // A reference into plc, so it must be declared after it. Writes through it are what the
    // handler sees.
    PlcMemory& memory = plc.memory;
    // Only the phase is set here. The handshake tests assign an empty session to get back to the
    // state before the connection request.
    Session session{Phase::Serving};
    Bytes out;
};

// A job frame around parameters and data.
Bytes job(std::uint16_t ref, const Bytes& params, const Bytes& data = {}) {
    // 17 bytes precede the parameters: TPKT 4, COTP 3 and the job header 10. The parameter and
    // data lengths are filled in from the arguments, so they always match. Tests of wrong lengths
    // write their frames out by hand.
    Bytes f = {0x03, 0x00, 0, 0, 0x02, 0xF0, 0x80, 0x32, 0x01, 0, 0, std::uint8_t(ref >> 8), std::uint8_t(ref),
               std::uint8_t(params.size() >> 8), std::uint8_t(params.size()), std::uint8_t(data.size() >> 8),
               std::uint8_t(data.size())};
    f.insert(f.end(), params.begin(), params.end());
    f.insert(f.end(), data.begin(), data.end());
    // The total is known only after both parts are appended. One read item has 14 bytes of
    // parameters, giving 31, or 00 1f.
    f[2] = std::uint8_t(f.size() >> 8), f[3] = std::uint8_t(f.size());
    return f;
}

// Frames as hex text. The tests convert the expected answer to bytes and back, so spacing and line
// breaks in the table do not count.
struct Exchange {
    std::string_view name, request, answer;
};

// Connection set-up and the variable services exactly as the reference peers exchanged them.
const Exchange kReferenceExchanges[] = {
    {"read of a bit, a word and a real",
     "03 00 00 37 02 f0 80 32 01 00 00 01 00 00 26 00 00 04 03 12 0a 10 01 00 01 00 01 84 00 00 43 12 0a 10 04 00 01 "
     "00 01 84 00 00 50 12 0a 10 08 00 01 00 01 84 00 00 00",
     "03 00 00 29 02 f0 80 32 03 00 00 01 00 00 02 00 14 00 00 04 03 ff 03 00 01 01 00 ff 04 00 10 04 d2 ff 07 00 04 "
     "44 b5 50 00"},
    {"write of bit 8.5", "03 00 00 24 02 f0 80 32 01 00 00 02 00 00 0e 00 05 05 01 12 0a 10 01 00 01 00 01 84 00 00 45 00 03 00 01 01",
     "03 00 00 16 02 f0 80 32 03 00 00 02 00 00 02 00 01 00 00 05 01 ff"},
    {"write of bit 8.3 false", "03 00 00 24 02 f0 80 32 01 00 00 07 00 00 0e 00 05 05 01 12 0a 10 01 00 01 00 01 84 00 00 43 00 03 00 01 00",
     "03 00 00 16 02 f0 80 32 03 00 00 07 00 00 02 00 01 00 00 05 01 ff"},
    {"write of a word", "03 00 00 25 02 f0 80 32 01 00 00 03 00 00 0e 00 06 05 01 12 0a 10 04 00 01 00 01 84 00 00 50 00 04 00 10 12 34",
     "03 00 00 16 02 f0 80 32 03 00 00 03 00 00 02 00 01 00 00 05 01 ff"},
    {"write of a dword", "03 00 00 27 02 f0 80 32 01 00 00 08 00 00 0e 00 08 05 01 12 0a 10 06 00 01 00 01 84 00 00 20 00 04 00 20 de ad be ef",
     "03 00 00 16 02 f0 80 32 03 00 00 08 00 00 02 00 01 00 00 05 01 ff"},
    {"write of a real", "03 00 00 27 02 f0 80 32 01 00 00 04 00 00 0e 00 08 05 01 12 0a 10 08 00 01 00 01 84 00 00 00 00 07 00 04 41 20 00 00",
     "03 00 00 16 02 f0 80 32 03 00 00 04 00 00 02 00 01 00 00 05 01 ff"},
    {"write of three bytes", "03 00 00 26 02 f0 80 32 01 00 00 05 00 00 0e 00 07 05 01 12 0a 10 02 00 03 00 01 84 00 01 00 00 04 00 18 61 62 63",
     "03 00 00 16 02 f0 80 32 03 00 00 05 00 00 02 00 01 00 00 05 01 ff"},
    {"write of a word to DB99", "03 00 00 25 02 f0 80 32 01 00 00 06 00 00 0e 00 06 05 01 12 0a 10 04 00 01 00 63 84 00 00 00 00 04 00 10 01 02",
     "03 00 00 16 02 f0 80 32 03 00 00 06 00 00 02 00 01 00 00 05 01 0a"},
    {"write whose data has transport size 0", "03 00 00 25 02 f0 80 32 01 00 00 00 0a 00 0e 00 06 05 01 12 0a 10 04 00 01 00 01 84 00 00 50 00 00 00 02 12 34",
     "03 00 00 16 02 f0 80 32 03 00 00 00 0a 00 02 00 01 00 00 05 01 07"},
};

TEST_F(Handler, AnswersReferenceFramesInTheirLayout) {
    for (const auto& e : kReferenceExchanges) {
        // Restores the reference values before each exchange, so no answer depends on the writes
        // of the exchanges above it.
        fill_reference_memory(memory);
        EXPECT_EQ(send(e.request), to_hex(from_hex(e.answer))) << e.name;
    }
}

TEST_F(Handler, ReferenceWritesLandInMemory) {
    // Here memory is not refilled, so the writes add up. Byte 8 starts as 08, becomes 28 when bit
    // 5 is set and 20 when bit 3 is cleared.
    for (const auto& e : kReferenceExchanges) send(e.request);
    Bytes db1(36);
    // The word at byte 10 must still be 12 34 after the last exchange, whose data has transport
    // size 0 and is answered with 07. The three bytes land at byte 32, because address 0x0100 is
    // 256 bits.
    memory.read(0x84, 1, 0, db1);
    EXPECT_EQ(to_hex(db1), "41 20 00 00 de ad be ef 20 00 12 34 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                        "14 05 61 62 63 6c")
        << "bit 8.5 set and 8.3 cleared, the word, dword, real and the three bytes over the string";
    Bytes db99(2);
    EXPECT_EQ(memory.read(0x84, 99, 0, db99), Access::NoObject) << "a client's write creates no data block";
}

TEST_F(Handler, ConnectionSetupAsTheReferencePeers) {
    // An empty session waits for the connection request. The setup job is accepted only after that
    // request, so the two frames must be sent in this order.
    session = {};
    EXPECT_EQ(send("03 00 00 16 11 e0 00 00 00 01 00 c0 01 0a c1 02 01 00 c2 02 01 01"),
              "03 00 00 16 11 d0 00 01 00 01 00 c0 01 0a c1 02 01 00 c2 02 01 01");
    EXPECT_EQ(send("03 00 00 19 02 f0 80 32 01 00 00 00 00 00 08 00 00 f0 00 00 01 00 01 01 e0"),
              "03 00 00 1b 02 f0 80 32 03 00 00 00 00 00 08 00 00 00 00 f0 00 00 01 00 01 01 e0");
    EXPECT_EQ(session.phase, Phase::Serving);

    session = {};
    send("03 00 00 16 11 e0 00 00 00 01 00 c0 01 0a c1 02 01 00 c2 02 01 01");
    EXPECT_EQ(send("03 00 00 19 02 f0 80 32 01 00 00 00 00 00 08 00 00 f0 00 00 01 00 01 00 f0"),
              "03 00 00 1b 02 f0 80 32 03 00 00 00 00 00 08 00 00 00 00 f0 00 00 01 00 01 00 f0")
        << "a smaller PDU wish is granted";

    session = {};
    // This request has its parameters in another order than the first one, and the setup after it
    // is still granted.
    send("03 00 00 16 11 e0 00 00 00 01 00 c1 02 01 00 c2 02 01 01 c0 01 0a");
    // Both job counts ask for 0x03c0 and come back as 1, while the PDU size of 0x03c0, or 960, is
    // exactly the limit and stays.
    EXPECT_EQ(send("03 00 00 19 02 f0 80 32 01 00 00 00 07 00 08 00 00 f0 00 03 c0 03 c0 03 c0"),
              "03 00 00 1b 02 f0 80 32 03 00 00 00 07 00 08 00 00 00 00 f0 00 01 00 01 00 03 c0")
        << "larger wishes get our limits: an S7-1500's PDU is 960";
}

// Only a real connection request and then a real setup job are answered; anything
// else ends the connection without a byte echoed back.
TEST_F(Handler, HandshakeFramesAreCheckedAsAPlcChecksThem) {
    constexpr std::string_view kSetup = "03 00 00 19 02 f0 80 32 01 00 00 00 00 00 08 00 00 f0 00 00 01 00 01 01 e0";
    // Most rows are the valid request with one thing broken and the other lengths kept right, so
    // the named fault is what closes it. Without a TSAP, for example, the frame has 18 bytes and a
    // length indicator of 0d, which agree: 18 - 4 - 1 = 13.
    const struct { std::string_view name, cr; } bad_requests[] = {
        {"empty payload", "03 00 00 04"},
        {"one byte", "03 00 00 05 11"},
        {"a data frame first", "03 00 00 08 02 f0 80 32"},
        {"class 4", "03 00 00 16 11 e0 00 00 00 01 40 c0 01 0a c1 02 01 00 c2 02 01 01"},
        {"no destination TSAP", "03 00 00 12 0d e0 00 00 00 01 00 c0 01 0a c1 02 01 00"},
        {"no source TSAP", "03 00 00 12 0d e0 00 00 00 01 00 c0 01 0a c2 02 01 01"},
        {"destination TSAP of three bytes", "03 00 00 17 12 e0 00 00 00 01 00 c0 01 0a c1 02 01 00 c2 03 01 01 01"},
        {"TPDU size out of range", "03 00 00 16 11 e0 00 00 00 01 00 c0 01 0e c1 02 01 00 c2 02 01 01"},
        {"parameter running past the end", "03 00 00 16 11 e0 00 00 00 01 00 c0 01 0a c1 02 01 00 c2 05 01 01"},
        {"length indicator disagreeing", "03 00 00 16 30 e0 00 00 00 01 00 c0 01 0a c1 02 01 00 c2 02 01 01"},
        {"garbage", "03 00 00 0c ff ff ff ff ff ff ff ff"},
    };
    for (const auto& c : bad_requests) {
        // Every row needs a fresh session, or it would be judged in the state the row before it
        // left.
        session = {};
        EXPECT_EQ(send(c.cr), "closed") << c.name;
    }

    // These frames follow a valid connection request, so the session is waiting for the setup.
    // Some would be fine in another phase, such as the read job, and are refused here only for
    // their place in the order.
    const struct { std::string_view name, setup; } bad_setups[] = {
        {"setup payload shorter than 4 bytes", "03 00 00 07 02 f0 80"},
        {"setup without parameters", "03 00 00 08 02 f0 80 32"},
        {"a read job instead of the setup",
         "03 00 00 1f 02 f0 80 32 01 00 00 01 00 00 0e 00 00 04 01 12 0a 10 02 00 01 00 01 84 00 00 00"},
        {"an ack-data frame", "03 00 00 1b 02 f0 80 32 03 00 00 00 00 00 08 00 00 00 00 f0 00 00 01 00 01 01 e0"},
        {"a second connection request", "03 00 00 16 11 e0 00 00 00 01 00 c0 01 0a c1 02 01 00 c2 02 01 01"},
        {"lengths beyond the frame", "03 00 00 19 02 f0 80 32 01 00 00 00 00 00 08 00 10 f0 00 00 01 00 01 01 e0"},
    };
    for (const auto& c : bad_setups) {
        session = {};
        // Moves the session on to the setup phase. Without it each row would be closed for not
        // being a connection request, and the setup check would not be reached.
        send("03 00 00 16 11 e0 00 00 00 01 00 c0 01 0a c1 02 01 00 c2 02 01 01");
        EXPECT_EQ(send(c.setup), "closed") << c.name;
    }
    // A request with the parameters in another order and an unknown one is still a request.
    session = {};
    EXPECT_NE(send("03 00 00 1a 15 e0 00 00 00 01 00 c2 02 01 01 c6 02 00 00 c1 02 01 00 c0 01 0a"), "closed");
    EXPECT_NE(send(kSetup), "closed");
    EXPECT_EQ(session.phase, Phase::Serving);
}

TEST_F(Handler, ReadOfSixItemsKeepsTheLayout) {
    // DB1.DBB30 x2, DB1.DBX8.3, DB1.DBD0, DB99.DBW0, MW50, DB1 bytes 60..69: the reference answer,
    // but for MW50, which the reference server lacked and the simulator's marker area holds.
    const auto answer = send(
        "03 00 00 5b 02 f0 80 32 01 00 00 01 00 00 4a 00 00 04 06 12 0a 10 02 00 02 00 01 84 00 00 f0 12 0a 10 01 00 "
        "01 00 01 84 00 00 43 12 0a 10 06 00 01 00 01 84 00 00 00 12 0a 10 04 00 01 00 63 84 00 00 00 12 0a 10 04 00 "
        "01 00 00 83 00 01 90 12 0a 10 02 00 0a 00 01 84 00 01 e0");
    // Each item has its own code, so failures leave their neighbours intact. DB99 does not exist
    // and gives 0a, while bytes 60 to 69 run over DB1's end at 64 and give 05. The single bit is
    // followed by a fill byte that its length leaves out. The items add up to 6 + 6 + 8 + 4 + 6 +
    // 4 = 34, the 00 22 in the header.
    EXPECT_EQ(answer,
              "03 00 00 37 02 f0 80 32 03 00 00 01 00 00 02 00 22 00 00 04 06 "
              "ff 04 00 10 14 05 "
              "ff 03 00 01 01 00 "
              "ff 04 00 20 44 b5 50 00 "
              "0a 00 00 00 "
              "ff 04 00 10 00 00 "
              "05 00 00 00");
}

TEST_F(Handler, ReadOfDb2InThreePieces) {
    // 222 bytes are the most a PDU of 240 can carry in one item: 240 less the header 12, the
    // parameters 2 and the item header 4. The second piece starts at bit 222 * 8 = 0x06f0, and the
    // third brings the last 56 of 500 bytes.
    const struct { std::string_view request; std::size_t from, count; std::string_view head; } pieces[] = {
        {"03 00 00 1f 02 f0 80 32 01 00 00 02 00 00 0e 00 00 04 01 12 0a 10 02 00 de 00 02 84 00 00 00", 0, 222,
         "03 00 00 f7 02 f0 80 32 03 00 00 02 00 00 02 00 e2 00 00 04 01 ff 04 06 f0"},
        {"03 00 00 1f 02 f0 80 32 01 00 00 03 00 00 0e 00 00 04 01 12 0a 10 02 00 de 00 02 84 00 06 f0", 222, 222,
         "03 00 00 f7 02 f0 80 32 03 00 00 03 00 00 02 00 e2 00 00 04 01 ff 04 06 f0"},
        {"03 00 00 1f 02 f0 80 32 01 00 00 04 00 00 0e 00 00 04 01 12 0a 10 02 00 38 00 02 84 00 0d e0", 444, 56,
         "03 00 00 51 02 f0 80 32 03 00 00 04 00 00 02 00 3c 00 00 04 01 ff 04 01 c0"},
    };
    for (const auto& p : pieces) {
        Bytes expected = from_hex(p.head);
        // The expected value wraps at 256 as the stored pattern does, so a piece read from the
        // wrong offset differs from its first byte on.
        for (std::size_t i = 0; i < p.count; ++i) expected.push_back(std::uint8_t(p.from + i));
        EXPECT_EQ(send(p.request), to_hex(expected)) << p.from;
    }
}

// Read answers for single items: header through parameters, then the item.
TEST_F(Handler, ReadItemsOfOtherRangesAndTypesSeeTheStoredBytes) {
    memory.write(0x84, 1, 0, from_hex("44 b5 40 00"), Writer::Owner);  // Real 1450.0
    memory.write(0x83, 0, 7, from_hex("a5"), Writer::Owner);
    // Timers and counters take two bytes each. Memory is addressed by byte, so timer 1 lies at 2
    // and counter 3 at 6, while the read items below give the plain number.
    memory.write(0x1D, 0, 2, from_hex("21 23"), Writer::Owner);  // timer 1
    memory.write(0x1C, 0, 6, from_hex("00 42"), Writer::Owner);  // counter 3
    // Addresses count bits outside timers and counters: 0x3d is 61, or bit 5 of byte 7. The
    // answer's length field counts bits for codes 03, 04 and 05 but bytes for 07 and 09, so a
    // double word has 00 20 and two reals have 00 08. Several rows sit on either side of an area's
    // end to hold the limit to the exact byte.
    const struct { std::string_view name; Bytes item; std::string_view answer; } cases[] = {
        {"real read as a dword", from_hex("12 0a 10 06 00 01 00 01 84 00 00 00"), "ff 04 00 20 44 b5 40 00"},
        {"real read as two words", from_hex("12 0a 10 04 00 02 00 01 84 00 00 00"), "ff 04 00 20 44 b5 40 00"},
        {"real read as a byte range", from_hex("12 0a 10 02 00 03 00 01 84 00 00 08"), "ff 04 00 18 b5 40 00"},
        {"bit 9 of byte 0 is bit 1 of byte 1", from_hex("12 0a 10 01 00 01 00 01 84 00 00 09"), "ff 03 00 01 00"},
        {"bit 10 of byte 0 is bit 2 of byte 1", from_hex("12 0a 10 01 00 01 00 01 84 00 00 0a"), "ff 03 00 01 01"},
        {"marker bit 7.5", from_hex("12 0a 10 01 00 01 00 00 83 00 00 3d"), "ff 03 00 01 01"},
        {"marker bit 7.6", from_hex("12 0a 10 01 00 01 00 00 83 00 00 3e"), "ff 03 00 01 00"},
        {"db number ignored outside data blocks", from_hex("12 0a 10 02 00 01 00 07 83 00 00 38"), "ff 04 00 08 a5"},
        {"never written bytes of a data block", from_hex("12 0a 10 08 00 02 00 01 84 00 01 80"), "ff 07 00 08 00 00 00 00 00 00 00 00"},
        {"a data block that does not exist", from_hex("12 0a 10 08 00 02 00 05 84 00 00 00"), "0a 00 00 00"},
        {"a bit of a data block that does not exist", from_hex("12 0a 10 01 00 01 00 05 84 00 00 00"), "0a 00 00 00"},
        {"bit in the byte after a data block's end", from_hex("12 0a 10 01 00 01 00 01 84 00 02 00"), "05 00 00 00"},
        {"count 0", from_hex("12 0a 10 02 00 00 00 01 84 00 00 00"), "ff 04 00 00"},
        {"last byte of a data block", from_hex("12 0a 10 02 00 01 00 01 84 00 01 f8"), "ff 04 00 08 00"},
        {"a word over a data block's end", from_hex("12 0a 10 04 00 01 00 01 84 00 01 f8"), "05 00 00 00"},
        {"past the end of the largest address", from_hex("12 0a 10 04 00 01 00 01 84 07 ff f8"), "05 00 00 00"},
        {"last byte of the marker area", from_hex("12 0a 10 02 00 01 00 00 83 01 ff f8"), "ff 04 00 08 00"},
        {"past the end of the marker area", from_hex("12 0a 10 02 00 01 00 00 83 02 00 00"), "05 00 00 00"},
        {"past the end of the inputs", from_hex("12 0a 10 01 00 01 00 00 81 04 00 00"), "05 00 00 00"},
        {"characters answer as octets", from_hex("12 0a 10 03 00 02 00 01 84 00 00 00"), "ff 09 00 02 44 b5"},
        {"an integer answers as integer bits", from_hex("12 0a 10 05 00 01 00 01 84 00 00 00"), "ff 05 00 10 44 b5"},
        {"a double integer likewise", from_hex("12 0a 10 07 00 01 00 01 84 00 00 00"), "ff 05 00 20 44 b5 40 00"},
        {"timer 1 by number", from_hex("12 0a 10 1d 00 01 00 00 1d 00 00 01"), "ff 09 00 02 21 23"},
        {"counters 2 and 3", from_hex("12 0a 10 1c 00 02 00 00 1c 00 00 02"), "ff 09 00 04 00 00 00 42"},
        {"counter size in a data block", from_hex("12 0a 10 1c 00 01 00 01 84 00 00 00"), "05 00 00 00"},
        {"byte size in the timer area", from_hex("12 0a 10 02 00 01 00 00 1d 00 00 00"), "05 00 00 00"},
        {"unknown transport size", from_hex("12 0a 10 0b 00 01 00 01 84 00 00 00"), "06 00 00 00"},
        {"unknown area", from_hex("12 0a 10 02 00 01 00 01 85 00 00 00"), "0a 00 00 00"},
        {"not an any-pointer item", from_hex("12 0a b2 02 00 01 00 01 84 00 00 00"), "05 00 00 00"},
        {"more bits than the length field holds", from_hex("12 0a 10 02 20 00 00 01 84 00 00 00"), "05 00 00 00"},
        {"more than one frame holds", from_hex("12 0a 10 08 40 00 00 01 84 00 00 00"), "05 00 00 00"},
    };
    for (const auto& c : cases) {
        Bytes params = {0x04, 0x01};
        params.insert(params.end(), c.item.begin(), c.item.end());
        const auto answer = send(job(9, params));
        // Each byte takes three characters in the text. The check stops the test before substr
        // could throw on an answer that is too short.
        ASSERT_GE(answer.size(), 20 * 3u) << c.name;
        // Character 63 is where byte 21 begins, after 19 bytes of headers and the two parameter
        // bytes.
        EXPECT_EQ(answer.substr(20 * 3 + 3), c.answer) << c.name;  // after the header and "04 01"
    }
}

TEST_F(Handler, ReadWithItemsMissingFromTheParameters) {
    // The count promises three items, the block holds one.
    const auto answer = send(job(3, from_hex("04 03 12 0a 10 02 00 01 00 01 84 00 00 40")));
    // Each of the two missing items gets 05 00 00 00, so the answer still has the three items the
    // count promised. The first is one byte, 08 from DB1 byte 8, and takes a fill byte because
    // others follow: 6 + 4 + 4 = 14, or 00 0e.
    EXPECT_EQ(answer, "03 00 00 23 02 f0 80 32 03 00 00 00 03 00 02 00 0e 00 00 04 03 ff 04 00 08 08 00 05 00 00 00 05 00 00 00");
    // A parameter length beyond the payload leaves no parameters, hence no function.
    EXPECT_EQ(send("03 00 00 13 02 f0 80 32 01 00 00 00 04 00 ff 00 00 04 02"),
              "03 00 00 13 02 f0 80 32 03 00 00 00 04 00 00 00 00 81 00");
}

// A read item of `bytes` bytes of DB10.
Bytes byte_item(std::uint16_t bytes, std::uint16_t offset = 0) {
    // The address is sent in bits and only its lower two bytes are filled, so offset must stay
    // below 8192.
    return {0x12, 0x0a, 0x10, 0x02, std::uint8_t(bytes >> 8), std::uint8_t(bytes), 0x00, 0x0a, 0x84, 0x00,
            std::uint8_t(offset * 8 >> 8), std::uint8_t(offset * 8)};
}

// No answer is larger than the PDU granted at setup: an item that cannot fit is refused with
// 0x85 while the others are answered, and a request larger than the PDU is refused whole.
TEST_F(Handler, AnswersNeverExceedTheGrantedPdu) {
    // The block is larger than the largest item asked for, so no refusal below can come from its
    // end: only the PDU limits the answers.
    memory.create_data_block(10, 4096);
    for (const std::uint16_t pdu : {240, 480, 960}) {
        SCOPED_TRACE(pdu);
        // Set directly in place of a handshake. The largest PDU of the three is the most the
        // simulator grants at setup.
        session.pdu_size = pdu;
        // An answer costs 14 bytes for header and parameters and 4 for each item before its data.
        // With a PDU of 240, one item of 222 bytes fills it exactly. Two of 120 would need 14 +
        // 124 + 124 = 262, so the second is refused and the answer shrinks to 14 + 124 + 4 = 142.
        const struct {
            const char* name;
            std::vector<std::uint16_t> sizes;
            std::vector<std::uint8_t> codes;
        } cases[] = {
            {"an item as large as the PDU between two small ones", {2, pdu, 2}, {0xFF, 0x85, 0xFF}},
            {"two items that fit alone but not together", {std::uint16_t(pdu / 2), std::uint16_t(pdu / 2)}, {0xFF, 0x85}},
            {"the largest item that fits", {std::uint16_t(pdu - 18)}, {0xFF}},
            {"one byte more", {std::uint16_t(pdu - 17)}, {0x85}},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            Bytes params = {0x04, std::uint8_t(c.sizes.size())};
            for (auto n : c.sizes) {
                const auto item = byte_item(n);
                params.insert(params.end(), item.begin(), item.end());
            }
            const auto frame = from_hex(send(job(1, params)));
            ASSERT_GT(frame.size(), 7u + 14);
            // The seven bytes of TPKT and COTP header do not count towards the PDU.
            EXPECT_LE(frame.size() - 7, pdu) << "the answer's PDU";
            std::size_t pos = 7 + 14;
            for (std::size_t i = 0; i < c.codes.size(); ++i) {
                ASSERT_LE(pos + 4, frame.size());
                EXPECT_EQ(frame[pos], c.codes[i]) << "item " << i;
                const bool last = i + 1 == c.codes.size();
                // Steps to the next item: a refused one is only its four header bytes, an answered
                // one adds its data and, when the size is odd and another item follows, a fill
                // byte.
                pos += 4 + (frame[pos] == 0xFF ? c.sizes[i] + (c.sizes[i] % 2 == 1 && !last) : 0);
            }
            // Ending exactly at the frame's end shows that the refused item left no data behind.
            EXPECT_EQ(pos, frame.size());
        }
        // A write whose request is larger than the PDU: refused in the header, nothing stored.
        Bytes params = {0x05, 0x01};
        // The item and its data take 28 bytes besides the pdu bytes to be written, so the request
        // is over the limit while the block itself has room for it.
        const auto item = byte_item(pdu);
        params.insert(params.end(), item.begin(), item.end());
        // The length is in bits and still fits its 16-bit field at the largest size: 960 * 8 =
        // 7680.
        Bytes data = {0x00, 0x04, std::uint8_t(pdu * 8 >> 8), std::uint8_t(pdu * 8)};
        data.resize(4 + pdu, 0xAB);
        EXPECT_EQ(send(job(2, params, data)), "03 00 00 15 02 f0 80 32 03 00 00 00 02 00 02 00 00 85 00 05 00");
        Bytes first(1);
        memory.read(0x84, 10, 0, first);
        // The block was created with zeros and the refused data is all 0xAB, so a single stored
        // byte would show here.
        EXPECT_EQ(first[0], 0);
    }
}

TEST_F(Handler, WriteAnswersEveryItem) {
    struct Case {
        std::string_view name;
        std::string_view params, data, codes;
    };
    // The rows share one memory and mostly write to different bytes of DB3, and the check after
    // the loop depends on all of them together. A new row must leave those bytes alone or change
    // the expected content. In the data, an item of odd length is followed by a fill byte when
    // another comes after it, as in aa 00.
    const Case cases[] = {
        {"two items, both stored",
         "05 02 12 0a 10 02 00 01 00 03 84 00 00 00 12 0a 10 04 00 01 00 03 84 00 00 10",
         "00 04 00 08 aa 00 00 04 00 10 bb cc", "ff ff"},
        {"unknown transport size refused, the next item still stored",
         "05 02 12 0a 10 0b 00 01 00 03 84 00 00 00 12 0a 10 02 00 01 00 03 84 00 00 38",
         "00 04 00 08 11 00 00 04 00 08 dd", "06 ff"},
        {"data shorter than announced", "05 01 12 0a 10 04 00 01 00 03 84 00 00 20", "00 04 00 10 ee", "05"},
        {"data missing for the second item",
         "05 02 12 0a 10 02 00 01 00 03 84 00 00 28 12 0a 10 02 00 01 00 03 84 00 00 30", "00 04 00 08 ff", "ff 05"},
        {"item count beyond the parameters", "05 02 12 0a 10 02 00 01 00 03 84 00 00 30", "00 04 00 08 77 00 00 04 00 08 88",
         "ff 05"},
        {"past the end of the area", "05 01 12 0a 10 04 00 01 00 03 84 07 ff f8", "00 04 00 10 01 02", "05"},
        {"unknown area", "05 01 12 0a 10 02 00 01 00 03 01 00 00 00", "00 04 00 08 01", "0a"},
        {"real length in bytes", "05 01 12 0a 10 08 00 01 00 03 84 00 00 40", "00 07 00 04 3f 80 00 00", "ff"},
        {"octet string length in bytes", "05 01 12 0a 10 02 00 02 00 03 84 00 00 60", "00 09 00 02 0c 0d", "ff"},
        {"timer 2 as octets", "05 01 12 0a 10 1d 00 01 00 00 1d 00 00 02", "00 09 00 02 12 50", "ff"},
        {"an integer item as integer bits", "05 01 12 0a 10 05 00 01 00 03 84 00 00 70", "00 05 00 10 0e 0f", "ff"},
        {"no items", "05 00", "", ""},
        {"a data block that does not exist", "05 01 12 0a 10 02 00 01 00 04 84 00 00 00", "00 04 00 08 01", "0a"},
        {"a bit of a data block that does not exist", "05 01 12 0a 10 01 00 01 00 04 84 00 00 00", "00 03 00 01 01", "0a"},
        {"a word over the data block's end", "05 01 12 0a 10 04 00 01 00 03 84 00 00 78", "00 04 00 10 01 02", "05"},
        {"a bit after the data block's end", "05 01 12 0a 10 01 00 01 00 03 84 00 00 80", "00 03 00 01 01", "05"},
        {"past the end of the outputs", "05 01 12 0a 10 02 00 01 00 00 82 04 00 00", "00 04 00 08 01", "05"},
    };
    // Must come before the loop, as a client's write creates no block. The size of 16 puts the end
    // where the rows at addresses 0x78 and 0x80 run into it.
    memory.create_data_block(3, 16);
    for (const auto& c : cases) {
        const auto params = from_hex(c.params);
        const auto answer = from_hex(send(job(1, params, from_hex(c.data))));
        ASSERT_GE(answer.size(), 21u) << c.name;
        // The answer repeats the requested count even when the parameters hold fewer items, and
        // then gives one code byte for each, missing ones included.
        EXPECT_EQ(answer[20], params[1]) << c.name;
        EXPECT_EQ(to_hex(Bytes(answer.begin() + 21, answer.end())), c.codes) << c.name;
    }
    Bytes timer(2);
    // Timer 2 lies at byte 4, two bytes for each timer before it.
    memory.read(0x1D, 0, 4, timer);
    EXPECT_EQ(to_hex(timer), "12 50");
    Bytes db3(16);
    memory.read(0x84, 3, 0, db3);
    // Byte 4 stays 00 because the word written there came with only one byte of data. Byte 6 got
    // no data in one row and 77 in a later one. Byte 7 is dd, since the refused item before it did
    // not stop the second.
    EXPECT_EQ(to_hex(db3), "aa 00 bb cc 00 ff 77 dd 3f 80 00 00 0c 0d 0e 0f")
        << "refused and short items leave their bytes alone";
}

TEST_F(Handler, BitWriteChangesOnlyThatBit) {
    memory.write(0x82, 0, 4, from_hex("5a"), Writer::Owner);
    send(job(1, from_hex("05 01 12 0a 10 01 00 01 00 00 82 00 00 20"), from_hex("00 03 00 01 01")));  // Q4.0 := 1
    send(job(1, from_hex("05 01 12 0a 10 01 00 01 00 00 82 00 00 21"), from_hex("00 03 00 01 00")));  // Q4.1 := 0
    send(job(1, from_hex("05 01 12 0a 10 01 00 01 00 00 82 00 00 2f"), from_hex("00 03 00 01 01")));  // bit 15 = Q5.7 := 1
    Bytes q(2);
    memory.read(0x82, 0, 4, q);
    // 5a becomes 5b with bit 0 set and 59 with bit 1 cleared. Address 0x2f is bit 47, which is bit
    // 7 of byte 5, so the next byte turns from 00 to 80.
    EXPECT_EQ(to_hex(q), "59 80");
}

TEST_F(Handler, ServicesBesideVariables) {
    // A machine, session and buffer of its own, because the fixture's memory already holds DB1 and
    // DB2 and could not show the empty list.
    Plc empty;
    Session s{Phase::Serving};
    Bytes o;
    const auto list_request = job(5, from_hex("1a 00 00 00 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00"));
    answer_payload(s, ByteSpan(list_request).subspan(4), empty, o);
    EXPECT_EQ(to_hex(o), "03 00 00 1a 02 f0 80 32 03 00 00 00 05 00 01 00 06 00 00 1a ff 00 00 02 41 00") << "empty list";

    memory.write(0x84, 1, 500, from_hex("01"), Writer::Owner);
    // Creates DB600, which the list must now show as 02 58 after 1 and 2. The write to the markers
    // on the next line must add no entry, as only data blocks are listed here.
    memory.write(0x84, 600, 0, from_hex("00"), Writer::Owner);
    memory.write(0x83, 0, 0, from_hex("01"), Writer::Owner);
    EXPECT_EQ(send(list_request), "03 00 00 20 02 f0 80 32 03 00 00 00 05 00 01 00 0c 00 00 1a ff 00 00 08 41 03 00 01 00 02 02 58");

    const auto upload = send(job(6, from_hex("1c 00 00 00 00 00 01 08 5f 30 42 30 30 30 30 31")));
    EXPECT_EQ(upload, "03 00 00 2c 02 f0 80 32 03 00 00 00 06 00 01 00 18 00 00 1c ff 00 00 14 53 49 4d 37 2d 53 49 4d 55 4c 41 "
                      "54 45 44 2d 42 4c 4f 43 4b");
    EXPECT_EQ(send(job(7, from_hex("1e 00 00 00 00 00 01 08 5f 30 35 30 30 30 30 31"))),
              "03 00 00 14 02 f0 80 32 03 00 00 00 07 00 01 00 00 00 00 1e");
    // 95 characters are 32 bytes, the length of the list answer before the delete job, so no entry
    // has gone although the job was confirmed.
    EXPECT_EQ(send(list_request).size(), 32u * 3 - 1) << "delete leaves the list alone";

    // A function the simulator does not serve gets an answer with error 81 00 and no parameters,
    // and the connection stays open. Only frames that are malformed close it.
    EXPECT_EQ(send(job(8, from_hex("28 00"))), "03 00 00 13 02 f0 80 32 03 00 00 00 08 00 00 00 00 81 00") << "function 0x28";
    EXPECT_EQ(send(job(8, from_hex("f0 00 00 01 00 01 01 e0"))), "03 00 00 13 02 f0 80 32 03 00 00 00 08 00 00 00 00 81 00")
        << "a second setup";
}

TEST_F(Handler, SystemStatusLists) {
    // Sends one fixed request with the list's number patched into bytes 22 and 23, high byte
    // first. The frame's length does not change, so no other field needs an update.
    auto szl = [&](std::uint16_t id) {
        const auto f = from_hex("03 00 00 1c 02 f0 80 32 07 00 12 00 0b 00 0b 00 00 00 01 12 04 01 00 00 00 00 00 00");
        auto frame = f;
        frame[22] = std::uint8_t(id >> 8), frame[23] = std::uint8_t(id);
        return send(frame);
    };
    const std::string head = "02 f0 80 32 03 00 00 00 0b 00 06 ";
    // The three answers differ in kind: a lone code 08 without an item header, a list with four
    // bytes of content, and a success with no content at all.
    EXPECT_EQ(szl(0x0074), "03 00 00 1a " + head + "00 01 00 00 00 01 12 0a 00 01 08");
    EXPECT_EQ(szl(0x0000), "03 00 00 1f " + head + "00 06 00 00 00 01 12 0a 00 01 ff 00 00 04 00 00");
    EXPECT_EQ(szl(0x0131), "03 00 00 1d " + head + "00 04 00 00 00 01 12 0a 00 01 ff 00 00 00");
    const auto id = from_hex(szl(0x0011));
    // 61 bytes of data are the item header of 4 and a content of 57, the 00 39 checked next. The
    // exact size is asserted first because the ranges below are cut from fixed positions.
    ASSERT_EQ(id.size(), 7u + 12 + 6 + 61);
    EXPECT_EQ(to_hex(Bytes(id.begin() + 25, id.begin() + 29)), "ff 00 00 39");
    const std::string texts(id.begin() + 29, id.end());
    // Each entry is a number, a length and that many characters. The literal is split before 1.0.0
    // because a hex escape takes in every hex digit that follows, and would swallow the 1.
    EXPECT_EQ(texts, std::string("\x01\x0cS7 Simulator\x05\x0aSIM-000001\x06\x09SIMULATOR\x07\x0bS7-1500 SIM\x08\x05" "1.0.0"));
    EXPECT_EQ(send("03 00 00 11 02 f0 80 32 07 00 00 00 0c 00 00 00 00"),
              "03 00 00 1f 02 f0 80 32 03 00 00 00 0c 00 06 00 06 00 00 00 01 12 0a 00 01 ff 00 00 04 00 00")
        << "no parameters: the diagnostic buffer";
    // The single parameter byte names no status list request, so it gets the error for an unknown
    // function, where the frame above without parameters still gets a list.
    EXPECT_EQ(send("03 00 00 12 02 f0 80 32 07 00 00 00 0d 00 01 00 00 04"),
              "03 00 00 13 02 f0 80 32 03 00 00 00 0d 00 00 00 00 81 00")
        << "user data of another function";
}

TEST_F(Handler, MalformedServingFramesClose) {
    // The header of a job ends 13 bytes into the payload, so the first frame is one byte short of
    // it. These faults leave no job that could be answered, unlike an unknown function.
    const std::string_view frames[] = {
        "03 00 00 10 02 f0 80 32 01 00 00 00 00 00 00 00",  // 12-byte payload
        "03 00 00 11 02 f0 80 33 01 00 00 00 00 00 00 00 00",  // not protocol 0x32
        "03 00 00 04",
    };
    for (auto f : frames) EXPECT_EQ(send(f), "closed") << f;
}

// Random payloads in every phase: never a crash, never an answer that cannot be framed.
TEST_F(Handler, RandomPayloadsGetFramedAnswersOrClose) {
    // The fixed seed gives the same sequence on each run, so a failing round can be repeated.
    std::mt19937 rng(7);
    // Valid jobs of four kinds, a read, a write, a block list and a status list. Starting from
    // them, many edited frames pass the first checks and get into the item parsing, which purely
    // random bytes would rarely reach.
    const Bytes seeds[] = {
        job(1, from_hex("04 03 12 0a 10 02 00 01 00 01 84 00 00 00 12 0a 10 01 00 01 00 01 84 00 00 43")),
        job(1, from_hex("05 02 12 0a 10 02 00 01 00 01 84 00 00 00 12 0a 10 01 00 01 00 01 84 00 00 43"),
            from_hex("00 04 00 08 aa 00 00 03 00 01 01")),
        job(1, from_hex("1a 00 00 00 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00")),
        from_hex("03 00 00 1c 02 f0 80 32 07 00 12 00 0b 00 0b 00 00 00 01 12 04 01 00 11 00 00 00 00"),
    };
    for (int round = 0; round < 20000; ++round) {
        Bytes frame = seeds[round % 4];
        const int edits = 1 + int(rng() % 6);
        for (int e = 0; e < edits; ++e) {
            switch (rng() % 3) {
                // Edits begin at byte 4 because the TPKT header is cut off before the handler sees
                // the frame. The size checks keep the modulus above zero.
                case 0: if (frame.size() > 4) frame[4 + rng() % (frame.size() - 4)] = std::uint8_t(rng()); break;
                // The new size lies between 4 and one less than the old, so the payload may be cut
                // to nothing but the header always remains for subspan.
                case 1: if (frame.size() > 5) frame.resize(4 + rng() % (frame.size() - 4)); break;
                default: frame.push_back(std::uint8_t(rng())); break;
            }
        }
        // Every third round is forced into phase 2, and the rest choose among all three, so that
        // phase gets about five rounds in nine. As 3 and 4 share no factor, each of the four seeds
        // meets the forced phase.
        session.phase = static_cast<Phase>(round % 3 == 0 ? 2 : rng() % 3);
        const auto verdict = answer_payload(session, ByteSpan(frame).subspan(4), plc, out);
        if (verdict == Verdict::Reply) {
            // The minimum comes first because the last check reads bytes 2 and 3. The maximum is
            // what the 16-bit length field can state.
            ASSERT_GE(out.size(), 4u);
            ASSERT_LE(out.size(), 65535u);
            ASSERT_EQ(out.size(), std::size_t(out[2]) << 8 | out[3]);
        }
    }
    // Memory is kept over all 20000 rounds, so this catches writes that make it grow with
    // addresses taken from random frames. The limit is 64 MiB.
    EXPECT_LE(memory.allocated(), std::size_t(64) << 20);
}

}  // namespace
}  // namespace ostra::s7::sim
