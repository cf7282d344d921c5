#include <gtest/gtest.h>

#include "wire/frames.hpp"
#include "hex.hpp"

using namespace ostra::s7::wire;
using testing_support::from_hex;
using testing_support::normalize_hex;
using testing_support::to_hex;

namespace {

// The second TSAP byte is rack times 32 plus slot: rack 1, slot 2 gives 0x22, and rack 2, slot 3
// gives 0x43.
TEST(ConnectionRequest, CarriesRackAndSlotInTheCalledTsap) {
    EXPECT_EQ(to_hex(build_cotp_cr(0, 1)), normalize_hex("03 00 00 16 11 E0 00 01 00 01 00 C1 02 01 00 C2 02 01 01 C0 01 0A"));
    const std::tuple<int, int, const char*> tsaps[] = {{0, 2, "01 02"}, {1, 2, "01 22"}, {2, 3, "01 43"}};
    for (auto [rack, slot, tsap] : tsaps) {
        const auto frame = build_cotp_cr(std::uint8_t(rack), std::uint8_t(slot));
        // Offset 17 follows the four TPKT bytes, seven COTP bytes, the four-byte calling TSAP and
        // the C2 02 that introduces the called one.
        EXPECT_EQ(to_hex(std::span(frame).subspan(17, 2)), normalize_hex(tsap));
    }
}

// TSAPs may differ in length, and three lengths must follow. With the three-byte "MW1" the TPKT
// length goes from 0x16 to 0x17, the COTP length from 0x11 to 0x12, and the C2 field says 03.
TEST(ConnectionRequest, CarriesAnyTsapPairAndItsLength) {
    struct Case {
        const char* name;
        ostra::s7::Tsap local, remote;
        const char* hex;
    };
    const Case cases[] = {
        {"LOGO! server TSAPs", {0x10, 0x00}, {0x20, 0x00},
         "03 00 00 16 11 E0 00 01 00 01 00 C1 02 10 00 C2 02 20 00 C0 01 0A"},
        {"a named remote TSAP", {0x10, 0x00}, {'M', 'W', '1'},
         "03 00 00 17 12 E0 00 01 00 01 00 C1 02 10 00 C2 03 4D 57 31 C0 01 0A"},
        {"rack and slot through the pair form", {0x01, 0x00}, ostra::s7::rack_slot_tsap(ostra::s7::ConnectionType::Basic, 0, 2),
         "03 00 00 16 11 E0 00 01 00 01 00 C1 02 01 00 C2 02 03 02 C0 01 0A"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(to_hex(build_cotp_cr(k.local, k.remote)), normalize_hex(k.hex));
    }
}

TEST(ConnectionRequest, ADisconnectRequestIsARefusal) {
    EXPECT_TRUE(is_cotp_disconnect(from_hex("06 80 00 01 00 01 00")));
    EXPECT_FALSE(is_cotp_disconnect(from_hex("11 D0 00 01 00 01 00")));
    EXPECT_FALSE(is_cotp_disconnect(from_hex("06")));
    EXPECT_EQ(cotp_disconnect_reason(from_hex("06 80 00 01 00 01 01")), kDrCongestion);
    EXPECT_EQ(cotp_disconnect_reason(from_hex("06 80 00 01 00 01 03")), kDrAddressUnknown);
    EXPECT_EQ(cotp_disconnect_reason(from_hex("06 80 00 01 00 01")), std::nullopt);
    EXPECT_EQ(cotp_disconnect_reason(from_hex("11 D0 00 01 00 01 00")), std::nullopt);
}

TEST(SetupCommunication, RequestFrame) {
    // The last two bytes propose a PDU size of 0x01E0, which is 480.
    EXPECT_EQ(to_hex(wrap_s7(build_s7_setup_comm(1))),
              normalize_hex("03 00 00 19 02 F0 80 32 01 00 00 00 01 00 08 00 00 F0 00 03 C0 03 C0 01 E0"));
}

// The size is big-endian: 00 f0 is 240, and 08 00 would be 2048 but is cut to 960. A zero or
// absent size falls back to 480, the size that was proposed.
TEST(SetupCommunication, NegotiatedSizeComesFromBytes18And19) {
    const std::pair<const char*, std::uint16_t> cases[] = {
        {"32 03 00 00 00 00 00 08 00 00 00 00 f0 00 00 01 00 01 00 f0", 240},
        {"32 03 00 00 00 00 00 08 00 00 00 00 f0 00 00 01 00 01 01 e0", 480},
        {"32 03 00 00 00 00 00 08 00 00 00 00 f0 00 00 01 00 01 08 00", 960},   // capped
        {"32 03 00 00 00 00 00 08 00 00 00 00 f0 00 00 01 00 01 00 00", 480},   // none granted
        {"32 03 00 00 00 00 00 08 00 00 00 00 f0 00 00 01 00", 480},            // field missing
    };
    for (auto [hex, size] : cases) {
        SCOPED_TRACE(hex);
        auto r = parse_setup_comm_response(from_hex(hex));
        ASSERT_TRUE(r) << r.error().display();
        EXPECT_EQ(*r, size);
    }
}

// A wrong rack or slot is the user's to fix; exhausted resources are the PLC's state.
TEST(SetupCommunication, Errors) {
    struct Case {
        const char* hex;
        Cause cause;
        const char* text;
    };
    // The bare twelve-byte refusals show that the error word must be looked at before the length;
    // otherwise they would be reported as too short. With no error word, 16 bytes are too few,
    // while the 17 bytes in the test above are accepted.
    const Case cases[] = {
        {"32 03 00 00 00 00 00 08 00 00 00 00 f0 00 00 01", Cause::Protocol, "set-up answer too short: 16 bytes"},
        {"33 03 00 00 00 00 00 08 00 00 00 00 f0 00 00 01 00 01 01 e0", Cause::Protocol, "invalid S7 protocol ID: 0x33"},
        {"32 03 00 00 00 00 00 08 00 00 81 04 f0 00 00 01 00 01 01 e0", Cause::SetupRefused,
         "the PLC refused the S7 set-up: 0x8104 (context not supported: the CPU does not support this service or refused it)"},
        // A PLC that refuses sends the bare header, twelve bytes.
        {"32 03 00 00 00 00 00 00 00 00 81 04", Cause::SetupRefused,
         "the PLC refused the S7 set-up: 0x8104 (context not supported: the CPU does not support this service or refused it)"},
        {"32 03 00 00 00 00 00 00 00 00 83 04", Cause::PlcRefused,
         "the PLC refused the S7 set-up: 0x8304 (the PLC's connection resources are exhausted)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex);
        auto r = parse_setup_comm_response(from_hex(c.hex));
        ASSERT_FALSE(r);
        // Both refusals carry similar text, so the cause is what separates them: 0x8104 maps to
        // SetupRefused and 0x8304 to PlcRefused.
        EXPECT_EQ(r.error().cause(), c.cause);
        EXPECT_EQ(r.error().display(), c.text);
    }
}

TEST(ConnectionConfirm, ChecksLengthAndCode) {
    EXPECT_TRUE(check_cotp_cc(from_hex("11 D0 00 01 00 01 00")));
    auto bad = check_cotp_cc(from_hex("D0 00 00 00 00 00 00"));
    ASSERT_FALSE(bad);
    // Said in words: what arrived instead, never its bytes.
    const std::pair<const char*, const char*> cases[] = {
        {"D0 00 00 00 00 00 00", "the peer answered the connection request with a COTP frame of type 0x00, not a connection confirm"},
        {"", "the answer to the connection request holds no COTP frame (0 bytes)"},
        {"11 d0 00", "the connection confirm is cut short (3 of 6 bytes)"},
        {"02 f0 80", "the peer answered the connection request with a data frame, not a connection confirm: it does not "
                     "speak COTP as a PLC does"},
        {"06 70 00 01 00 02", "the peer answered the connection request with a COTP error frame: it rejected the request as malformed"},
    };
    EXPECT_EQ(bad.error(), cases[0].second);
    for (const auto& [hex, text] : cases) EXPECT_EQ(check_cotp_cc(from_hex(hex)).error(), text) << hex;
}

// The length counts the four header bytes themselves, so 3 is impossible. An error carries its
// kind and the offending value: the length, or the version byte when it is not 3.
TEST(Tpkt, LengthAndVersionChecks) {
    EXPECT_EQ(*tpkt_length(from_hex("03 00 00 07")), 7u);
    auto short_len = tpkt_length(from_hex("03 00 00 03"));
    ASSERT_FALSE(short_len);
    EXPECT_EQ(short_len.error().kind, TpktError::Length);
    EXPECT_EQ(short_len.error().value, 3u);
    auto version = tpkt_length(from_hex("04 00 00 10"));
    ASSERT_FALSE(version);
    EXPECT_EQ(version.error().kind, TpktError::Version);
    EXPECT_EQ(version.error().value, 4u);
}

// The constructor argument is the first reference handed out. The counter is 16 bits wide, and 0
// is a normal value after the wrap, not skipped.
TEST(PduReference, WrapsAfter65535) {
    PduRefCounter c(65535);
    EXPECT_EQ(c.take(), 65535);
    EXPECT_EQ(c.take(), 0);
}

}  // namespace
