// The user-data layout and the shared answer header, checked both ways
// against frames captured between two third-party peers.
#include <gtest/gtest.h>

#include "wire/answer.hpp"
#include "captured_frames.hpp"
#include "hex.hpp"
#include "wire/user_data.hpp"

using namespace ostra::s7;
using namespace ostra::s7::wire;
using testing_support::from_hex;
using testing_support::normalize_hex;
using testing_support::pdu_of;
using testing_support::ref;
using testing_support::to_hex;

namespace {



// One request in both directions: param and payload must build frame, and frame must parse back to
// them. no_data selects the special empty data section, which differs on the wire from a
// successful section with a zero length.
struct RequestCase {
    const char* name;
    std::uint8_t ref;
    UdParam param;
    Bytes payload;
    bool no_data;
    const char* frame;
};

TEST(UserDataFrames, RequestsBuildAndParseBothWays) {
    const RequestCase cases[] = {
        {"szl 0x001C", 0x03, ud_request(UdGroup::Szl, kSubSzlRead), {0x00, 0x1c, 0x00, 0x00}, false,
         "03 00 00 21 02 f0 80 32 07 00 00 03 00 00 08 00 08 00 01 12 04 11 44 01 00 ff 09 00 04 00 1c 00 00"},
        {"szl 0x0232 index 4", 0x0e, ud_request(UdGroup::Szl, kSubSzlRead), {0x02, 0x32, 0x00, 0x04}, false,
         "03 00 00 21 02 f0 80 32 07 00 00 0e 00 00 08 00 08 00 01 12 04 11 44 01 00 ff 09 00 04 02 32 00 04"},
        {"block counts, no data", 0x0f, ud_request(UdGroup::Blocks, kSubBlockCount), {}, true,
         "03 00 00 1d 02 f0 80 32 07 00 00 0f 00 00 08 00 04 00 01 12 04 11 43 01 00 0a 00 00 00"},
        {"list of DBs", 0x10, ud_request(UdGroup::Blocks, kSubBlockList), {0x30, 0x41}, false,
         "03 00 00 1f 02 f0 80 32 07 00 00 10 00 00 08 00 06 00 01 12 04 11 43 02 00 ff 09 00 02 30 41"},
        {"follow-up of a long list", 0x04,
         [] {
             // A follow-up is a mixed form: the method is that of a response, but the type stays a
             // request, giving the bytes 12 43. The response method also brings the long
             // parameter, whose length byte is 08 instead of 04, with room for the data unit
             // reference, the more-follows byte and the error word.
             UdParam p = ud_request(UdGroup::Blocks, kSubBlockList);
             p.method = UdMethod::Response;
             return p;
         }(),
         {}, true,
         "03 00 00 21 02 f0 80 32 07 00 00 04 00 00 0c 00 04 00 01 12 08 12 43 02 00 00 00 00 00 0a 00 00 00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // With a payload the data section is ff 09, a length in bytes, then the payload: four
        // bytes give ff 09 00 04. Without one it is 0a 00 00 00.
        const UdData data = c.no_data ? ud_no_data() : UdData{kUdRcOk, 0x09, c.payload};
        // The helper ref puts the small number into the high byte of the PDU reference, as the
        // captured client does: 0x03 goes out as 03 00. Frame lengths follow from the parts: for
        // list 0x001C, 7 bytes of wrapper, 10 of header, 8 of parameter and 8 of data make 33, or
        // 0x21.
        EXPECT_EQ(to_hex(wrap_s7(build_user_data(ref(c.ref), c.param, data))), normalize_hex(c.frame));
        const Bytes frame = pdu_of(c.frame);  // the parse views these bytes
        auto parsed = parse_user_data_request(frame);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->pdu_ref, ref(c.ref));
        EXPECT_EQ(parsed->param, c.param);
        // The no-data form must come back as an empty payload; its four section bytes are not part
        // of the payload.
        EXPECT_EQ(to_hex(parsed->data.payload), to_hex(c.payload));
    }
}

// Expected fields of one captured answer. error is the word at the end of the parameter and rc the
// return code that opens the data section; they are separate places on the wire and are checked
// separately.
struct AnswerCase {
    const char* name;
    UdGroup group;
    std::uint8_t sub;
    std::uint8_t data_unit_ref;
    bool more;
    std::uint16_t error;
    std::uint8_t rc;
    std::size_t payload_size;
    const char* frame;
};

TEST(UserDataFrames, AnswersParseAndRebuild) {
    const AnswerCase cases[] = {
        {"operating mode", UdGroup::Szl, kSubSzlRead, 0, false, 0, 0xff, 0x1c,
         "03 00 00 3d 02 f0 80 32 07 00 00 04 00 00 0c 00 20 00 01 12 08 12 84 01 00 00 00 00 00 ff 09 00 1c 04 24 00 00 "
         "00 14 00 01 51 44 ff 08 00 00 00 00 00 00 00 00 26 12 14 10 14 49 00 01"},
        {"three DBs", UdGroup::Blocks, kSubBlockList, 0x23, false, 0, 0xff, 12,
         "03 00 00 2d 02 f0 80 32 07 00 00 10 00 00 0c 00 10 00 01 12 08 12 83 02 00 23 00 00 00 ff 09 00 0c 00 01 22 05 "
         "00 02 22 05 00 03 22 05"},
        {"no OBs: object does not exist", UdGroup::Blocks, kSubBlockList, 0, false, 0xd20e, 0x0a, 0,
         "03 00 00 21 02 f0 80 32 07 00 00 11 00 00 0c 00 04 00 01 12 08 12 83 02 00 00 00 d2 0e 0a 00 00 00"},
        {"clock", UdGroup::Clock, kSubClockRead, 0, false, 0, 0xff, 10,
         "03 00 00 2b 02 f0 80 32 07 00 00 18 00 00 0c 00 0e 00 01 12 08 12 87 01 00 00 00 00 00 ff 09 00 0a 00 20 26 12 "
         "14 10 14 50 00 01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto pdu = pdu_of(c.frame);
        // A refusal from the PLC is still a well-formed answer, so parsing succeeds for the row
        // with error 0xd20e too. Whether the PLC refused is asked afterwards with
        // user_data_refused.
        auto a = parse_user_data_answer(pdu);
        ASSERT_TRUE(a) << a.error().display();
        EXPECT_EQ(a->param.method, UdMethod::Response);
        EXPECT_EQ(a->param.type, UdType::Response);
        EXPECT_EQ(a->param.group, c.group);
        EXPECT_EQ(a->param.subfunction, c.sub);
        EXPECT_EQ(a->param.sequence, 0);
        EXPECT_EQ(a->param.data_unit_ref, c.data_unit_ref);
        EXPECT_EQ(a->param.more_follows, c.more);
        EXPECT_EQ(a->param.error, c.error);
        EXPECT_EQ(a->data.return_code, c.rc);
        // The payload is counted without the four bytes that open the data section: the three DBs
        // come as 4-byte entries, so the size is 12 although the header announces 0x10.
        EXPECT_EQ(a->data.payload.size(), c.payload_size);
        EXPECT_EQ(user_data_refused(*a), c.error != 0);
        // The server side writes the same bytes from the same parts.
        UdData back = a->data;
        // An answer without data is rebuilt from the same constant form that requests use, so that
        // its section is again exactly 0a 00 00 00.
        if (c.rc == kUdRcNoData) back = ud_no_data();
        // The parsed reference is passed on unchanged; it already has the wire's value, so the ref
        // helper must not be applied again.
        EXPECT_EQ(to_hex(wrap_s7(build_user_data(a->pdu_ref, a->param, back))), normalize_hex(c.frame));
    }
}

TEST(UserDataFrames, MoreFollowsAndTheFollowUpQuotingIt) {
    UdParam answer = ud_response(ud_request(UdGroup::Blocks, kSubBlockList), 0, true);
    answer.data_unit_ref = 0x23;
    // Parentheses matter: this is 208 bytes of value 0x22, not a list of two bytes.
    Bytes payload(0xd0, 0x22);
    const auto pdu = build_user_data(ref(3), answer, UdData{kUdRcOk, 0x09, payload});
    // The first 26 bytes are the 10-byte header, the 12-byte parameter and the 4 bytes that open
    // the data section, so the comparison stops just before the payload. The header counts 0xd4
    // data bytes, the 0xd0 of payload plus those four.
    EXPECT_EQ(to_hex(ByteSpan(pdu).subspan(0, 26)),
              normalize_hex("32 07 00 00 03 00 00 0c 00 d4 00 01 12 08 12 83 02 00 23 01 00 00 ff 09 00 d0"));
    auto a = parse_user_data_answer(pdu);
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->param.more_follows);
    const auto next = build_user_data(ref(4), ud_follow_up(a->param), ud_no_data());
    // The follow-up has a new PDU reference but keeps data unit reference 23 from the answer. Its
    // more-follows byte is 00 again, and 83 has become 43.
    EXPECT_EQ(to_hex(next), normalize_hex("32 07 00 00 04 00 00 0c 00 04 00 01 12 08 12 43 02 00 23 00 00 00 0a 00 00 00"));
}

// Each refusal and each malformed answer has its cause, and its text names the
// operation once, when the client names it.
TEST(AnswerHeader, RefusalsCarryACauseAndAnActionableText) {
    // The cause is what calling code can branch on and the text is what a person reads, so both
    // are fixed for each frame.
    struct Case {
        const char* hex;
        Cause cause;
        const char* text;
    };
    // The later rows fail one check after another: eight bytes are less than a header; ten bytes
    // pass that, but the protocol ID is 0x33; then a header announces 8 + 4 section bytes where
    // only four follow; then the message type is wrong; last, the parameter has 13 where 12
    // belongs. A code without a known meaning, such as 0x1234, is shown as the bare number.
    const Case cases[] = {
        // The capture's refused upload: an ack with error class/code d2 41.
        {"32 02 00 00 13 00 00 00 00 00 d2 41", Cause::Protection,
         "Upload block failed: PLC error 0xD241 (function not allowed in the current protection level)"},
        {"32 03 00 00 00 01 00 00 00 00 83 04", Cause::PlcRefused,
         "Upload block failed: PLC error 0x8304 (the PLC's connection resources are exhausted)"},
        {"32 03 00 00 00 01 00 00 00 00 87 03", Cause::Protection,
         "Upload block failed: PLC error 0x8703 (access to the object refused)"},
        {"32 03 00 00 00 01 00 00 00 00 85 07", Cause::PlcRefused, "Upload block failed: PLC error 0x8507 (error on supplies)"},
        {"32 03 00 00 00 01 00 00 00 00 12 34", Cause::PlcRefused, "Upload block failed: PLC error 0x1234"},
        {"32 07 00 00 00 01 00 00", Cause::Protocol, "Upload block failed: answer too short"},
        {"33 07 00 00 00 01 00 00 00 00", Cause::Protocol, "Upload block failed: Invalid S7 protocol ID: 0x33"},
        {"32 07 00 00 00 01 00 08 00 04 00 01 12 04", Cause::Protocol, "Upload block failed: answer sections run past its end"},
        {"32 03 00 00 00 01 00 00 00 00 00 00", Cause::Protocol,
         "Upload block failed: the answer is not user data (message type 0x03)"},
        {"32 07 00 00 00 01 00 04 00 00 00 01 13 04", Cause::Protocol, "Upload block failed: the answer has a malformed parameter"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex);
        const auto pdu = from_hex(c.hex);
        auto r = parse_user_data_answer(pdu);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().cause(), c.cause);
        // The parser does not know which operation it serves. The caller adds the name with in,
        // which puts "Upload block failed: " before the text.
        EXPECT_EQ(r.error().in("Upload block").display(), c.text);
    }
    // A refusal carried in the user-data parameter: the block is not there.
    auto empty = parse_user_data_answer(
        pdu_of("03 00 00 21 02 f0 80 32 07 00 00 11 00 00 0c 00 04 00 01 12 08 12 83 02 00 00 00 d2 0e 0a 00 00 00"));
    ASSERT_TRUE(empty);
    // The header reports no error here, so the parse passes and the refusal is built from the
    // error word d2 0e inside the parameter. It maps to NotFound, unlike the protection and
    // refusal codes above.
    const auto refusal = user_data_refusal(*empty);
    EXPECT_EQ(refusal.cause(), Cause::NotFound);
    EXPECT_EQ(refusal.code(), std::optional<std::uint16_t>(0xD20E));
    EXPECT_EQ(refusal.in("Block info").display(), "Block info failed: PLC error 0xD20E (object does not exist)");
}

TEST(AnswerHeader, SectionsOfAnAckData) {
    // Acknowledgements with data have a 12-byte header, as two error bytes follow the section
    // lengths. Here the lengths 2 and 3 split the rest into 04 01 and ff 03 00.
    const auto pdu = from_hex("32 03 00 00 00 07 00 02 00 03 00 00 04 01 ff 03 00");
    auto a = parse_answer(pdu);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->message_type, kS7AckData);
    EXPECT_EQ(a->pdu_ref, 7);
    EXPECT_EQ(to_hex(a->params), "04 01");
    EXPECT_EQ(to_hex(a->data), "ff 03 00");
}

}  // namespace
