// Frames captured from real CPUs and the engineering tool: every one decodes,
// and every request this codec can build comes back byte for byte.
#include <gtest/gtest.h>

#include "hex.hpp"
#include "ostra/s7/plus/frame.hpp"
#include "ostra/s7/plus/ids.hpp"
#include "ostra/s7/plus/messages.hpp"
#include "ostra/s7/plus/session.hpp"

using namespace ostra::s7::plus;
using testing_support::from_hex;
using testing_support::to_hex;

namespace {

// The frame's data: one frame, ended by its trailer (or a SystemEvent).
Bytes data_of(std::string_view frame_hex) {
    const auto bytes = from_hex(frame_hex);
    auto f = parse_fragment(bytes, FrameSource::Unit);
    // EXPECT rather than ASSERT, because gtest's fatal assertions need a function that returns
    // void. A frame that will not parse marks the test failed and yields empty data, which the
    // caller's own parser then has to turn down.
    EXPECT_TRUE(f) << (f ? "" : f.error().text);
    if (!f) return {};
    // Nothing here joins fragments, so a capture has to hold its whole message in one; a fragment
    // not marked last would hand the caller a cut message.
    EXPECT_TRUE(f->last);
    // Copied into Bytes of its own, so the result does not depend on the local buffer that was
    // parsed.
    return Bytes(f->data.begin(), f->data.end());
}

// Frames as the reference gives them.
constexpr std::string_view kInitSslRequest = "7201001231000005b30000000000000000300000000072010000";
// A reply opens with 32 and its header has no session id, so the flags byte 70 stands right after
// the sequence number and the result, 00, follows it.
constexpr std::string_view kInitSslOk = "7201001032000005b3000000007000000000000072010000";
// The refusal comes under function 05a9 instead of 05b3. The nine bytes d180b3a08086b9ff89 are the
// 64-bit result: the first eight give seven bits each and the ninth gives all eight, 56 + 8 = 64.
constexpr std::string_view kInitSslRefused = "7201001732000005a90000000034d180b3a08086b9ff890000000072010000";
// a1 opens an object, a3 introduces an attribute and a2 closes an object, so the a2a2 near the end
// closes the nested object and then the session. Attribute ids take seven bits per byte: 8169 is 1
// * 128 + 0x69 = 233. The object's own id, 000000d3, and the value of a RID are four plain bytes.
constexpr std::string_view kCreateObjectRequest =
    "720100ce31000004ca0000000100000120360000011d00040000000000a10000"
    "00d3821f0000a3816900151453657276657253657373696f6e5f324443364432"
    "a3822100152c313a3a3a362e303a3a5443502f4950202d3e2041746865726f73"
    "204152383132312f4152383131332f2e2e2ea38228001500a38229001500a382"
    "2a00150f564f525445585f3231303332343931a3822b000401a3822c0012002d"
    "c6d2a3822d001500a1000000d3817f0000a38169001515537562736372697074"
    "696f6e436f6e7461696e6572a2a20000000072010000";
// The result is 11, which is 17 in decimal and positive, so the call succeeded. 02 then counts the
// object ids: 8740 is 7 * 128 + 64 = 0x3C0, and 8707 is 7 * 128 + 7 = 0x387.
constexpr std::string_view kCreateObjectReply =
    "7201007a32000004ca0000000136110287408707a100000120821f0000a38169"
    "001500a3823200170000013a823b00048200823c00048140823d00048480c040"
    "823e00048480c040823f00151b313b36455337203231342d31484533302d3058"
    "4230203b56322e328240001505323b37393382410003000300a2000000007201"
    "0000";
// A write into an object: 000003c0 names it, then come one value and one attribute id, 8232 = 2 *
// 128 + 50 = 306, where a write of symbols would carry item addresses.
constexpr std::string_view kVersionEcho =
    "72020080310000054200000002000003c034000003c001018232010017000001"
    "3a823b00048200823c00048140823d00048480c040823e00048480c040823f00"
    "1500824000151a313b36455337203231342d31484533302d305842303b56322e"
    "328241000300000000000004e88969001200000000896a001300896b00040000"
    "0000000072020000";
// Some captures have blanks between their digits, and from_hex has to skip them.
constexpr std::string_view kVersionEchoReply = "72020010320000054200000002340000000000007202 0000";
// Data of 0x11 bytes against 0x10 in the frame above: the extra zero is the integrity counter. The
// bytes after the flags are zero in both, so only the length tells the two shapes apart.
constexpr std::string_view kVersionEchoReplyF4 = "7202001132000005420000000234000000000000007202 0000";
// The 26 before the id list is its count, 38 in decimal, which the test below expects.
constexpr std::string_view kExploreProgram =
    "7202006831000004bb0000001c000003c0360000000300010001002693159313"
    "936fbc3581699359935f81689c16bd19937b942794429440932f9c33a12f8f67"
    "9735902a900a902790158f6a9024900d8f7d9010903a903d9032901a90379007"
    "90209364bb25bc370000000072020000";
constexpr std::string_view kExploreTypeInfo = "7202002431000004bb0000001d000003c036000002190001000000048b5f84638411831a0000000072020000";
// After the item count 01 comes 05, the number of address fields in the whole request: CRC, area,
// the count 02, and the two ids it counts, 9376 (2550) and 0a.
constexpr std::string_view kReadByte =
    "7202005b310000054c0000000400000388340000000001058acdf1cd6688d0b8"
    "80020293760a000004e88969001200000000896a001300896b0004000002208d"
    "4e7c6363b11c45f6f0baf60d3b2fa3a5afca5d4e85c98d52b1f827f467be4572"
    "020000";
// The byte after the two list ends is the integrity counter, 6. The request above has counter 2
// and sequence number 4, and 2 + 4 = 6.
constexpr std::string_view kReadByteReply =
    "72020033320000054c00000004340001800a1a000006207bf6daf81df6dfc2a1"
    "e002497a2e4ff73e6ff81140e027f6093872840766eb7372020000";
// Two items, so the field count adds up over both: 5 for the first and 7 for the second, whose id
// count is 04, gives 0c = 12.
constexpr std::string_view kReadString =
    "7202004e310000054c00000004000003be3400000000020c81ffccb57788d0b8"
    "80030293760a8efaa6a85c88d0b880030493760e008200000004e88969001200"
    "000000896a001300896b000400000000000072020000";
constexpr std::string_view kWriteStringReply = "72 02 00 10 32 00 00 05 42 00 00 00 0a 34 00 00 00 00 00 00 72 02 00 00";
constexpr std::string_view kFunctionError = "7202001a32000005860000000634c08895b080ef91fff4000000000000007202 0000";
// Each item is the mark 92, a four-byte ref and a value. An Int is two plain bytes, so 03e9 is
// 1001, and the 00 after the last value ends the list.
constexpr std::string_view kNotification =
    "72020024331000006a040000000000010192ffffffff000703e992fffffffe00"
    "070002000000000072020000";
// Unlike the frame above, this one has eight bytes of timestamp between the sequence number 02 and
// the change counter 02; a parser that missed them would read every later field from the wrong
// place.
constexpr std::string_view kNotificationTls =
    "7202003b337000103f040000000000000200065b8ba19931a902920000000100"
    "1700000e799c740008039c700008019c710008029c7200080000000000000072"
    "020000";
// fe stands where other frames have their version, and no trailer follows the 0x10 bytes of data:
// four 32-bit words, of which the second is 0x2f6 = 758.
constexpr std::string_view kSystemEvent = "72fe001000000000000002f60000000000000000";

TEST(PlusReferenceFrames, InitSslRequestIsBuiltAsCpusAcceptIt) {
    EXPECT_EQ(to_hex(frame_single(Version::V1, build_init_ssl_request())), to_hex(from_hex(kInitSslRequest)));
}

TEST(PlusReferenceFrames, InitSslRepliesTellAcceptanceFromAnOldCpu) {
    const auto ok = parse_init_ssl_reply(data_of(kInitSslOk));
    ASSERT_TRUE(ok) << ok.error().text;
    EXPECT_FALSE(ok->body.result.failed());
    EXPECT_FALSE(ok->body.unknown_function);
    // The 0 is the sequence number, which the parsed body does not hold; these captures use 0.
    EXPECT_EQ(to_hex(frame_single(Version::V1, build_init_ssl_reply(0, ok->body))), to_hex(from_hex(kInitSslOk)));

    const auto refused = parse_init_ssl_reply(data_of(kInitSslRefused));
    ASSERT_TRUE(refused) << refused.error().text;
    EXPECT_TRUE(refused->body.unknown_function);
    // The whole 64 bits are compared, so a decoder that took only seven bits from the ninth byte
    // would fail here. The low 16 bits, 0xFF89, read as signed give the code -119.
    EXPECT_EQ(refused->body.result.raw, 0xA2019A00019CFF89ull);
    EXPECT_EQ(refused->body.result.code(), std::int16_t(ReturnCode::ServiceUnknownRequest));
    EXPECT_EQ(to_hex(frame_single(Version::V1, build_init_ssl_reply(0, refused->body))), to_hex(from_hex(kInitSslRefused)));
}

TEST(PlusReferenceFrames, CreateObjectRequestDecodesAndComesBackByteForByte) {
    const auto data = data_of(kCreateObjectRequest);
    const auto p = parse_create_object_request(data);
    ASSERT_TRUE(p) << p.error().text;
    EXPECT_EQ(p->header.session, kNullSession);
    EXPECT_EQ(p->header.seq, 1);
    EXPECT_EQ(p->header.flags, std::uint8_t(Flags::CreateObject));
    EXPECT_EQ(p->body.container, ids::kServerSessionContainer);
    const Object& session = p->body.object;
    EXPECT_EQ(session.rel_id, ids::kGetNewRidOnServer);
    EXPECT_EQ(session.class_id, ids::kClassServerSession);
    ASSERT_NE(session.attribute(ids::kName), nullptr);
    EXPECT_EQ(std::get<std::string>(*session.attribute(ids::kName)->single()), "ServerSession_2DC6D2");
    EXPECT_EQ(std::get<std::uint64_t>(*session.attribute(ids::kRole)->single()), 1u);
    EXPECT_EQ(session.attribute(ids::kClientRid)->type, PType::RID);
    // The type is checked apart from the number, because a RID and a plain unsigned integer both
    // come out of the variant as uint64.
    EXPECT_EQ(std::get<std::uint64_t>(*session.attribute(ids::kClientRid)->single()), 0x002DC6D2u);
    ASSERT_EQ(session.children.size(), 1u);
    EXPECT_EQ(session.children[0].class_id, ids::kClassSubscriptions);
    const auto again = build_create_object_request(p->header, p->body, p->tail);
    ASSERT_TRUE(again);
    EXPECT_EQ(to_hex(*again), to_hex(data));
}

TEST(PlusReferenceFrames, SessionRequestIsBuiltAsTheToolSendsIt) {
    SessionClient c;
    // The name ends in the digits of client_rid. The two are set separately here and must agree
    // with the capture.
    c.name = "ServerSession_2DC6D2";
    c.client_id = "1:::6.0::TCP/IP -> Atheros AR8121/AR8113/...";
    c.host = "VORTEX_21032491";
    c.client_rid = 0x002DC6D2;
    const RequestHeader h{std::uint16_t(Function::CreateObject), 1, kNullSession, std::uint8_t(Flags::CreateObject)};
    const auto built = build_create_object_request(h, session_request(c));
    // Only four fields were given, so the role, the empty strings and the nested subscription
    // object have to come from session_request. Comparing whole frames also pins the order of the
    // attributes.
    ASSERT_TRUE(built);
    EXPECT_EQ(to_hex(frame_single(Version::V1, *built)), to_hex(from_hex(kCreateObjectRequest)));
}

TEST(PlusReferenceFrames, CreateObjectReplyGivesTheSessionAndTheCpusVersion) {
    const auto data = data_of(kCreateObjectReply);
    const auto p = parse_create_object_reply(data);
    ASSERT_TRUE(p) << p.error().text;
    EXPECT_EQ(p->body.result.code(), std::int16_t(ReturnCode::SessionPreLegitimated));
    EXPECT_FALSE(p->body.result.failed());
    EXPECT_EQ(p->body.object_ids, (std::vector<std::uint32_t>{0x3C0, 0x387}));
    ASSERT_TRUE(p->body.object);
    const auto* version = p->body.object->attribute(ids::kServerSessionVersion);
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->struct_id, ids::kSessionVersionStruct);
    ASSERT_NE(version->member(ids::kPaomString), nullptr);
    EXPECT_EQ(std::get<std::string>(*version->member(ids::kPaomString)->single()), "1;6ES7 214-1HE30-0XB0 ;V2.2");
    // 8480c040 in the capture: 4 * 2^21 + 0 * 2^14 + 0x40 * 2^7 + 0x40 = 0x800000 + 0x2000 + 0x40.
    EXPECT_EQ(std::get<std::uint64_t>(*version->member(317)->single()), 0x802040u);
    const auto again = build_create_object_reply(p->header, p->body, p->tail);
    ASSERT_TRUE(again);
    EXPECT_EQ(to_hex(*again), to_hex(data));

    const auto facts = session_facts(p->body);
    ASSERT_TRUE(facts) << facts.error().text;
    EXPECT_EQ(facts->session, 0x3C0u);
    // The string from the CPU has a blank before its second semicolon; session_facts has to drop
    // it, or the order number would not match one written without it.
    EXPECT_EQ(facts->order_number, "6ES7 214-1HE30-0XB0");
    EXPECT_EQ(facts->firmware, "V2.2");
    // The echo as HMIs send it: the CPU's struct with 319 emptied, the rest as it came.
    const auto echo = version_echo(*facts);
    EXPECT_EQ(echo.in_object, 0x3C0u);
    const auto& v = echo.values.at(0).value;
    EXPECT_EQ(std::get<std::string>(*v.member(ids::kPaomString)->single()), "");
    EXPECT_EQ(*v.member(ids::kProjectFormat), *facts->version.member(ids::kProjectFormat));
    // Member 319 is emptied, not removed, so the count stays the same.
    EXPECT_EQ(v.members.size(), facts->version.members.size());
}

TEST(PlusReferenceFrames, SessionVersionEchoDecodesAndComesBackByteForByte) {
    const auto data = data_of(kVersionEcho);
    const auto p = parse_set_multi_variables(data);
    ASSERT_TRUE(p) << p.error().text;
    EXPECT_EQ(p->body.in_object, 0x3C0u);
    EXPECT_EQ(p->body.attributes, (std::vector<std::uint32_t>{ids::kServerSessionVersion}));
    ASSERT_EQ(p->body.values.size(), 1u);
    EXPECT_EQ(p->body.values[0].item, 1u);
    const auto& v = p->body.values[0].value;
    EXPECT_EQ(std::get<std::string>(*v.member(ids::kPaomString)->single()), "");
    EXPECT_EQ(std::get<std::string>(*v.member(ids::kProjectFormat)->single()), "1;6ES7 214-1HE30-0XB0;V2.2");
    // Absent, not zero: the data ends with four zero bytes and no counter before them.
    EXPECT_FALSE(p->tail.integrity);
    const auto again = build_set_multi_variables(p->header, p->body, p->tail);
    ASSERT_TRUE(again);
    EXPECT_EQ(to_hex(*again), to_hex(data));
}

TEST(PlusReferenceFrames, WriteRepliesWithAndWithoutTheIntegrityCounter) {
    for (auto hex : {kVersionEchoReply, kVersionEchoReplyF4, kWriteStringReply}) {
        const auto data = data_of(hex);
        const auto p = parse_set_multi_variables_reply(data);
        ASSERT_TRUE(p) << hex << ": " << p.error().text;
        EXPECT_FALSE(p->body.result.failed());
        EXPECT_TRUE(p->body.errors.empty());
        // p->tail has to go back in, as it records whether a counter was there. A counter of 0 and
        // no counter at all differ by one byte in the result.
        const auto again = build_set_multi_variables_reply(p->header, p->body, p->tail);
        ASSERT_TRUE(again);
        EXPECT_EQ(to_hex(*again), to_hex(data)) << hex;
    }
    EXPECT_EQ(parse_set_multi_variables_reply(data_of(kVersionEchoReplyF4))->tail.integrity, 0u);
}

TEST(PlusReferenceFrames, ExploreRequestsComeBackByteForByte) {
    struct Case {
        std::string_view name, hex;
        std::uint32_t explore_id;
        std::size_t attributes;
    };
    const Case cases[] = {
        {"the program's blocks", kExploreProgram, ids::kPlcProgram, 38},
        {"the type-info container", kExploreTypeInfo, ids::kTypeInfoContainer, 4},
    };
    for (const auto& c : cases) {
        const auto data = data_of(c.hex);
        const auto p = parse_explore(data);
        ASSERT_TRUE(p) << c.name << ": " << p.error().text;
        EXPECT_EQ(p->body.explore_id, c.explore_id) << c.name;
        EXPECT_EQ(p->body.attributes.size(), c.attributes) << c.name;
        const auto again = build_explore(p->header, p->body, p->tail);
        ASSERT_TRUE(again);
        EXPECT_EQ(to_hex(*again), to_hex(data)) << c.name;
    }
    // Built from its fields, as a browse asks for the container.
    const RequestHeader h{std::uint16_t(Function::Explore), 0x1D, 0x3C0, std::uint8_t(Flags::CreateObject)};
    // The attribute ids keep the order of the capture: 1503 goes out as 8b5f, since 11 * 128 + 95
    // = 1503, then 611, 529 and 410. Any other order would give different bytes.
    const ExploreRequest req{ids::kTypeInfoContainer, 0, 1, 0, 0, {1503, 611, 529, 410}};
    EXPECT_EQ(to_hex(frame_single(Version::V2, *build_explore(h, req, {}))), to_hex(from_hex(kExploreTypeInfo)));
}

TEST(PlusReferenceFrames, ReadRequestsDecodeToTheirAccessSequences) {
    const auto byte = parse_get_multi_variables(data_of(kReadByte));
    ASSERT_TRUE(byte) << byte.error().text;
    ASSERT_EQ(byte->body.items.size(), 1u);
    // The CRC travels as 8acdf1cd66, five bytes of seven bits each. The area 88d0b88002 is
    // 0x8A0E0002, which makes this DB 2, and 0xA is the one LID below its values.
    EXPECT_EQ(byte->body.items[0], (ItemAddress{0xA9BC66E6, ids::kDbBase + 2, ids::kDbValueActual, {0xA}}));
    EXPECT_EQ(byte->tail.integrity, 2u);

    const auto data = data_of(kReadString);
    const auto str = parse_get_multi_variables(data);
    ASSERT_TRUE(str) << str.error().text;
    ASSERT_EQ(str->body.items.size(), 2u);
    // Three ids lie below the value area here; with 2550 itself they make the 04 in the frame.
    EXPECT_EQ(str->body.items[1], (ItemAddress{0xEF49945C, ids::kDbBase + 3, ids::kDbValueActual, {0xE, 0, 0x100}}));
    // Built from the addresses alone.
    GetMultiVariablesRequest req;
    req.items = str->body.items;
    const auto again = build_get_multi_variables(str->header, req, {});
    ASSERT_TRUE(again);
    EXPECT_EQ(to_hex(*again), to_hex(data));
}

TEST(PlusReferenceFrames, ReadReplyOfOneByteUnderTheCpusReplyMark) {
    const auto p = parse_get_multi_variables_reply(data_of(kReadByteReply));
    ASSERT_TRUE(p) << p.error().text;
    ASSERT_EQ(p->body.values.size(), 1u);
    EXPECT_EQ(p->body.values[0].item, 1u);
    // The mark is the flags byte 80 before the type byte; requests in these captures have 00
    // there.
    EXPECT_EQ(p->body.values[0].value.flags, kReplyMark);
    EXPECT_EQ(p->body.values[0].value.type, PType::Byte);
    EXPECT_EQ(std::get<std::uint64_t>(*p->body.values[0].value.single()), 26u);
    EXPECT_EQ(p->tail.integrity, 6u);
}

TEST(PlusReferenceFrames, FailedFunctionAndSystemEvent) {
    const auto err = parse_reply_result(data_of(kFunctionError));
    ASSERT_TRUE(err);
    EXPECT_EQ(err->header.function, std::uint16_t(Function::GetVarSubStreamed));
    // The error arrives under the function that was asked for, with the same nine-byte coding of
    // the result as in the refused InitSsl reply.
    EXPECT_EQ(err->body.raw, 0x8020AB001BC8FFF4ull);

    const auto ev = parse_system_event(data_of(kSystemEvent));
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->words[1], 758u);
}

TEST(PlusReferenceFrames, NotificationsOfBothRoutes) {
    const auto legacy = parse_notification(data_of(kNotification));
    ASSERT_TRUE(legacy) << legacy.error().text;
    EXPECT_EQ(legacy->subscription, 0x1000006Au);
    ASSERT_EQ(legacy->items.size(), 2u);
    // Refs are compared as unsigned: ffffffff is 4294967295, not -1.
    EXPECT_EQ(legacy->items[0].ref, 0xFFFFFFFFu);
    EXPECT_EQ(legacy->items[0].value, PValue::scalar(PType::Int, std::int64_t(1001)));
    EXPECT_EQ(legacy->items[1].value, PValue::scalar(PType::Int, std::int64_t(2)));

    const auto tls = parse_notification(data_of(kNotificationTls));
    ASSERT_TRUE(tls) << tls.error().text;
    EXPECT_EQ(tls->subscription, 0x7000103Fu);
    EXPECT_EQ(tls->seq, 2u);
    EXPECT_EQ(tls->timestamp, 0x00065B8BA19931A9u);
    EXPECT_EQ(tls->change_counter, 2u);
    ASSERT_EQ(tls->items.size(), 1u);
    const auto& leds = *tls->items[0].value;
    EXPECT_EQ(leds.struct_id, 3705u);
    // Members are found by id, not by place: 3700 comes first in the frame, before 3696, 3697 and
    // 3698.
    EXPECT_EQ(*leds.member(3700), PValue::scalar(PType::DInt, std::int64_t(3)));
    EXPECT_EQ(*leds.member(3698), PValue::scalar(PType::DInt, std::int64_t(0)));

    // An item the CPU could not read comes as its ref alone.
    const auto err = parse_notification(testing_support::from_hex("33 10 00 00 6a 04 00 00 00 00 00 01 01 13 ff ff ff fe 00"));
    // This is bare data with no frame around it, so it goes straight to the parser. The mark is 13
    // instead of 92, and the 00 after the ref is already the end of the list, not a value.
    ASSERT_TRUE(err) << err.error().text;
    ASSERT_EQ(err->items.size(), 1u);
    EXPECT_FALSE(err->items[0].value);
}

TEST(PlusReferenceFrames, ReturnValueFieldsAsTheyAreSplit) {
    struct Case {
        std::uint64_t raw;
        std::int16_t code;
        std::uint16_t line;
        std::uint8_t generic;
        bool b47;
        std::uint16_t debug;
        bool b62;
    };
    const Case cases[] = {
        {0x8020AB001BC8FFF4, -12, 7112, 43, true, 0x20, false},
        {0xA2019A00019CFF89, -119, 412, 26, true, 0x2201, false},
        {0xA2013B000236FF88, -120, 566, 59, false, 0x2201, false},
        {0x60228000012B0011, 17, 299, 0, true, 0x2022, true},
        {0x8009890012CBFFEF, -17, 4811, 9, true, 9, false},
        {0x20278000009A0013, 19, 154, 0, true, 0x2027, false},
    };
    for (const auto& c : cases) {
        const ReturnValue rv{c.raw};
        EXPECT_EQ(rv.code(), c.code) << describe(rv);
        EXPECT_EQ(rv.oms_line(), c.line) << describe(rv);
        EXPECT_EQ(rv.generic_code(), c.generic) << describe(rv);
        EXPECT_EQ(rv.server_error(), c.b47) << describe(rv);
        EXPECT_EQ(rv.debug_info(), c.debug) << describe(rv);
        EXPECT_EQ(rv.error_extension(), c.b62) << describe(rv);
        // Only the sign of the code decides: 17 and 19 are positive and count as success although
        // their other fields are filled.
        EXPECT_EQ(rv.failed(), c.code < 0) << describe(rv);
    }
    EXPECT_EQ(describe(ReturnValue{0x8020AB001BC8FFF4}), "-12 ObjectNotFound (0x8020AB001BC8FFF4)");
}

}  // namespace
