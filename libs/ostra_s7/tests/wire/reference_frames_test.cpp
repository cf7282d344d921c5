// Frames captured between two real third-party S7 peers: what we build must
// match their requests byte for byte, and their replies must parse.
#include <gtest/gtest.h>

#include "captured_frames.hpp"
#include "wire/frames.hpp"
#include "hex.hpp"
#include "client/read_plan.hpp"
#include "wire/var_items.hpp"

using namespace ostra::s7;
using namespace ostra::s7::wire;
using testing_support::from_hex;
using testing_support::normalize_hex;
using testing_support::pdu_of;
using testing_support::ref;
using testing_support::to_hex;

namespace {


// Turns an address into a request item, with the start counted in bits: DBX8.3 becomes 8 * 8 + 3 =
// 67, or 0x43. Bools get the item code for bits instead of transport_size(), and ts overrides
// either. The parse result is dereferenced unchecked, so the address must be valid.
VarItem item(const char* address, std::uint16_t count = 1, std::optional<std::uint8_t> ts = {}) {
    const auto t = *S7Tag::parse_address(address);
    std::uint8_t code = t.data_type == S7DataType::Bool ? std::uint8_t(kItemTsBool) : t.data_type.transport_size();
    return VarItem{t.area, t.db_number, t.bit_address(), ts.value_or(code), count};
}

// That peer writes its PDU reference low byte first; the reference is opaque, so
// the tests pass whatever value reproduces its two bytes.

TEST(ReferenceFrames, SetupResponsesGrantTheirPduSize) {
    // The captures are whole frames, while the parsers expect a PDU starting at 0x32, so pdu_of
    // comes first.
    EXPECT_EQ(*parse_setup_comm_response(pdu_of("03 00 00 1b 02 f0 80 32 03 00 00 00 00 00 08 00 00 00 00 f0 00 00 01 00 01 01 e0")), 480);
    EXPECT_EQ(*parse_setup_comm_response(pdu_of("03 00 00 1b 02 f0 80 32 03 00 00 00 00 00 08 00 00 00 00 f0 00 00 01 00 01 00 f0")), 240);
    // This confirmation goes on after the seven bytes used elsewhere; the extra parameters must
    // not make it fail.
    EXPECT_TRUE(check_cotp_cc(Bytes(from_hex("11 d0 00 01 00 01 00 c0 01 0a c1 02 01 00 c2 02 01 01"))));
}

TEST(ReferenceFrames, BitWordRealInOneRequest) {
    // The real is spelled out by hand because a DBD address gives the double word code 0x06, and
    // the capture asks for 0x08.
    const VarItem items[] = {item("DB1.DBX8.3"), item("DB1.DBW10"), VarItem{S7Area::DataBlock, 1, 0, 0x08, 1}};
    EXPECT_EQ(to_hex(wrap_s7(build_read_var_request(ref(1), items))),
              normalize_hex("03 00 00 37 02 f0 80 32 01 00 00 01 00 00 26 00 00 04 03 12 0a 10 01 00 01 00 01 84 00 00 43 12 0a "
                            "10 04 00 01 00 01 84 00 00 50 12 0a 10 08 00 01 00 01 84 00 00 00"));
    // Lengths come in different units: the word says 0x10 bits and the real says 4 bytes. The
    // one-byte bit item is followed by a padding byte, which the parser must skip to find the next
    // item.
    const auto reply = pdu_of("03 00 00 29 02 f0 80 32 03 00 00 01 00 00 02 00 14 00 00 04 03 ff 03 00 01 01 00 ff 04 00 10 04 d2 ff 07 00 04 44 b5 50 00");
    auto r = parse_read_var_response(reply, 3);
    ASSERT_TRUE(r) << r.error().display();
    // Bit 0 is decoded although bit 3 was requested: the PLC returns the bit alone, as 01.
    EXPECT_EQ(decode_value((*r)[0].bytes, S7DataType::Bool, 0), S7Value::boolean(true));
    EXPECT_EQ(decode_value((*r)[1].bytes, S7DataType::Word, 0), S7Value::word(1234));
    EXPECT_EQ(decode_value((*r)[2].bytes, S7DataType::Real, 0), S7Value::real(1450.5f));
}

// A failing item does not fail the answer. Results stay in request order, each with its own return
// code, so callers must check each item before using its bytes.
TEST(ReferenceFrames, SixItemsThreeFailing) {
    const VarItem items[] = {item("DB1.DBB30", 2), item("DB1.DBX8.3"), item("DB1.DBD0"),
                             item("DB99.DBW0"), item("MW50"), item("DB1.DBB60", 10)};
    EXPECT_EQ(to_hex(wrap_s7(build_read_var_request(ref(1), items))),
              normalize_hex("03 00 00 5b 02 f0 80 32 01 00 00 01 00 00 4a 00 00 04 06 12 0a 10 02 00 02 00 01 84 00 00 f0 12 0a 10 "
                            "01 00 01 00 01 84 00 00 43 12 0a 10 06 00 01 00 01 84 00 00 00 12 0a 10 04 00 01 00 63 84 00 00 00 "
                            "12 0a 10 04 00 01 00 00 83 00 01 90 12 0a 10 02 00 0a 00 01 84 00 01 e0"));
    // A failed item is just 0a 00 00 04 or 05 00 00 04: its length field says 4, but no data
    // follows. Skipping four bytes there would swallow the next item.
    const auto reply = pdu_of("03 00 00 35 02 f0 80 32 03 00 00 01 00 00 02 00 20 00 00 04 06 ff 04 00 10 14 05 ff 03 00 01 01 00 ff 04 00 "
               "20 44 b5 50 00 0a 00 00 04 0a 00 00 04 05 00 00 04");
    auto r = parse_read_var_response(reply, 6);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(to_hex((*r)[0].bytes), "14 05");
    EXPECT_EQ(to_hex((*r)[1].bytes), "01");
    EXPECT_EQ(to_hex((*r)[2].bytes), "44 b5 50 00");
    EXPECT_EQ((*r)[3].return_code, 0x0A);
    EXPECT_EQ((*r)[4].return_code, 0x0A);
    EXPECT_EQ((*r)[5].return_code, 0x05);
}

// A reply of 240 bytes leaves 222 for data after 12 header, 2 parameter and 4 item bytes, so 500
// bytes need reads of 222, 222 and 56. Start addresses are in bits: the second is 222 * 8 = 1776,
// or 0x06f0, and the third 444 * 8 = 3552, or 0x0de0.
TEST(ReferenceFrames, FiveHundredBytesSplitAtPdu240) {
    S7Tag t = *S7Tag::parse_address("DB2.DBB0");
    t.count = 500;
    const ReadUnit units[] = {value_unit(t)};
    auto plan = plan_reads(units, 240);
    ASSERT_TRUE(plan);
    const char* frames[] = {
        "03 00 00 1f 02 f0 80 32 01 00 00 02 00 00 0e 00 00 04 01 12 0a 10 02 00 de 00 02 84 00 00 00",
        "03 00 00 1f 02 f0 80 32 01 00 00 03 00 00 0e 00 00 04 01 12 0a 10 02 00 de 00 02 84 00 06 f0",
        "03 00 00 1f 02 f0 80 32 01 00 00 04 00 00 0e 00 00 04 01 12 0a 10 02 00 38 00 02 84 00 0d e0",
    };
    // Stops the test if the split is wrong, since the loop indexes three requests.
    ASSERT_EQ(plan->size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        std::vector<VarItem> items;
        for (const auto& p : (*plan)[i]) items.push_back(p.item);
        // The captured requests carry the references 2, 3 and 4, hence 2 + i.
        EXPECT_EQ(to_hex(wrap_s7(build_read_var_request(ref(std::uint8_t(2 + i)), items))), normalize_hex(frames[i]));
    }
}

// One captured exchange: item and data are what we build from, request is what must come out, and
// response is what the parser gets.
struct WriteCase {
    const char* name;
    VarItem item;
    WriteData data;
    const char* request;
    const char* response;
    const char* error;  // nullptr: the write succeeded
};

TEST(ReferenceFrames, Writes) {
    // The data length is in bits for words, double words and bytes, so three bytes give 0x18 = 24.
    // A bit has length 1, and a real counts bytes, giving 4.
    const WriteCase cases[] = {
        {"bit true", item("DB1.DBX8.5"), {kTsBit, {0x01}},
         "03 00 00 24 02 f0 80 32 01 00 00 02 00 00 0e 00 05 05 01 12 0a 10 01 00 01 00 01 84 00 00 45 00 03 00 01 01",
         "03 00 00 16 02 f0 80 32 03 00 00 02 00 00 02 00 01 00 00 05 01 ff", nullptr},
        {"bit false", item("DB1.DBX8.3"), {kTsBit, {0x00}},
         "03 00 00 24 02 f0 80 32 01 00 00 07 00 00 0e 00 05 05 01 12 0a 10 01 00 01 00 01 84 00 00 43 00 03 00 01 00",
         "03 00 00 16 02 f0 80 32 03 00 00 07 00 00 02 00 01 00 00 05 01 ff", nullptr},
        {"word", item("DB1.DBW10"), {kTsByteWordDword, {0x12, 0x34}},
         "03 00 00 25 02 f0 80 32 01 00 00 03 00 00 0e 00 06 05 01 12 0a 10 04 00 01 00 01 84 00 00 50 00 04 00 10 12 34",
         "03 00 00 16 02 f0 80 32 03 00 00 03 00 00 02 00 01 00 00 05 01 ff", nullptr},
        {"dword", item("DB1.DBD4"), {kTsByteWordDword, {0xde, 0xad, 0xbe, 0xef}},
         "03 00 00 27 02 f0 80 32 01 00 00 08 00 00 0e 00 08 05 01 12 0a 10 06 00 01 00 01 84 00 00 20 00 04 00 20 de ad be ef",
         "03 00 00 16 02 f0 80 32 03 00 00 08 00 00 02 00 01 00 00 05 01 ff", nullptr},
        {"real", VarItem{S7Area::DataBlock, 1, 0, 0x08, 1}, {kTsReal, {0x41, 0x20, 0x00, 0x00}},
         "03 00 00 27 02 f0 80 32 01 00 00 04 00 00 0e 00 08 05 01 12 0a 10 08 00 01 00 01 84 00 00 00 00 07 00 04 41 20 00 00",
         "03 00 00 16 02 f0 80 32 03 00 00 04 00 00 02 00 01 00 00 05 01 ff", nullptr},
        {"three bytes", item("DB1.DBB32", 3), {kTsByteWordDword, {0x61, 0x62, 0x63}},
         "03 00 00 26 02 f0 80 32 01 00 00 05 00 00 0e 00 07 05 01 12 0a 10 02 00 03 00 01 84 00 01 00 00 04 00 18 61 62 63",
         "03 00 00 16 02 f0 80 32 03 00 00 05 00 00 02 00 01 00 00 05 01 ff", nullptr},
        {"missing data block", item("DB99.DBW0"), {kTsByteWordDword, {0x01, 0x02}},
         "03 00 00 25 02 f0 80 32 01 00 00 06 00 00 0e 00 06 05 01 12 0a 10 04 00 01 00 63 84 00 00 00 00 04 00 10 01 02",
         "03 00 00 16 02 f0 80 32 03 00 00 06 00 00 02 00 01 00 00 05 01 0a",
         "item error 0x0A (object does not exist)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto request = from_hex(c.request);
        // Reads the reference from the captured frame so that the built one matches. It sits in
        // bytes 11 and 12, after seven transport bytes and four of the S7 header. The local name
        // hides the ref helper inside this loop.
        const std::uint16_t ref = std::uint16_t((request[11] << 8) | request[12]);
        EXPECT_EQ(to_hex(wrap_s7(build_write_var_request(ref, c.item, c.data))), normalize_hex(c.request));
        auto r = parse_write_var_response(pdu_of(c.response));
        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().display(), c.error);
        } else {
            EXPECT_TRUE(r) << r.error().display();
        }
    }
    // The header reports no error here; only the final byte, the item's return code 07, shows the
    // refusal. A parser that stopped at the header would call this write a success.
    auto refused = parse_write_var_response(pdu_of("03 00 00 16 02 f0 80 32 03 00 00 00 0a 00 02 00 01 00 00 05 01 07"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "item error 0x07 (data type inconsistent)");
}

// One item is expected but none is present. The header's error word must win, or the caller would
// see a complaint about the length instead of the PLC's own reason.
TEST(ReferenceFrames, BareErrorHeaderKeepsItsCode) {
    const auto bare = from_hex("32 03 00 00 00 01 00 00 00 00 d2 41");
    EXPECT_EQ(parse_read_var_response(bare, 1).error().display(), "PLC error 0xD241 (function not allowed in the current protection level)");
}

}  // namespace
