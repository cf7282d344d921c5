/*
 * Checks how variables are addressed in read requests and how read and write answers are taken
 * apart, byte by byte against frames written out in hex. An address text is turned into an item by
 * item_of, and that item is then encoded alone or inside a whole request. Read answers are split
 * into one result per requested item, so a single failed item does not spoil its neighbours,
 * whereas an error in the header or a cut frame fails the whole answer. Write answers are judged
 * by the return code of the item.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "hex.hpp"
#include "wire/var_items.hpp"

using namespace ostra::s7;
using namespace ostra::s7::wire;
using testing_support::from_hex;
using testing_support::normalize_hex;
using testing_support::to_hex;

namespace {

VarItem item_of(const char* address) {
    // The result is unwrapped without a check, so the tables may hold only addresses that parse.
    const auto tag = *S7Tag::parse_address(address);
    // Bits take the item's own transport size constant instead of the one from the data type; it
    // is the 01 in the DBX and I0.7 rows below.
    const std::uint8_t ts = tag.data_type == S7DataType::Bool ? std::uint8_t(kItemTsBool) : tag.data_type.transport_size();
    return VarItem{tag.area, tag.db_number, tag.bit_address(), ts, 1};
}

// Expected bytes of one item: 12 0a 10, transport size, count, DB number, area and a 3-byte
// address. The address counts bits, so DBX8.3 is 8 * 8 + 3 = 67 or 0x43, and MW50 is 400 or 0x190.
// Timers and counters use their plain number: C260 is 0x104.
struct ItemCase {
    const char* address;
    const char* hex;
};
const ItemCase kItems[] = {
    {"DB1.DBD0", "12 0a 10 06 00 01 00 01 84 00 00 00"},
    {"DB1.DBX8.0", "12 0a 10 01 00 01 00 01 84 00 00 40"},
    {"DB1.DBX8.3", "12 0a 10 01 00 01 00 01 84 00 00 43"},
    {"MW50", "12 0a 10 04 00 01 00 00 83 00 01 90"},
    {"I0.7", "12 0a 10 01 00 01 00 00 81 00 00 07"},
    {"QB3", "12 0a 10 02 00 01 00 00 82 00 00 18"},
    // Timers and counters: their own transport sizes and areas, addressed by number as peers do.
    {"T4", "12 0a 10 1d 00 01 00 00 1d 00 00 04"},
    {"C260", "12 0a 10 1c 00 01 00 00 1c 00 01 04"},
};

TEST(VarItems, BuildAndReadBack) {
    for (const auto& c : kItems) {
        SCOPED_TRACE(c.address);
        ByteWriter w;
        put_var_item(w, item_of(c.address));
        const auto bytes = w.take();
        EXPECT_EQ(to_hex(bytes), normalize_hex(c.hex));
        ByteReader r(bytes);
        // Reading must give back an equal item, so no field may be lost or rounded on the way
        // through the bytes.
        EXPECT_EQ(read_var_item(r), item_of(c.address));
    }
}

TEST(ReadResponse, TimerAndCounterWordsComeAsOctets) {
    // As a third-party server answers a timer and a counter item: transport size 0x09, length in bytes.
    const auto pdu = from_hex("32 03 00 00 00 01 00 02 00 0c 00 00 04 02 ff 09 00 02 12 50 ff 09 00 02 00 42");
    auto items = parse_read_var_response(pdu, 2);
    ASSERT_TRUE(items) << items.error().text();
    // The S5 time word 12 50 has time base 1, which is 100 ms, and the BCD value 250, hence 25000
    // ms.
    EXPECT_EQ(to_json_value(*decode_value((*items)[0].bytes, S7DataType::Timer, 0)).dump(), "25000");
    // The counter is BCD as well: 00 42 means 42, where a plain binary reading would give 66.
    EXPECT_EQ(to_json_value(*decode_value((*items)[1].bytes, S7DataType::Counter, 0)).dump(), "42");
}

TEST(ReadRequest, OneFrameForAllItems) {
    const VarItem items[] = {item_of("DB1.DBD0")};
    // Parameter length 0x0e is the function byte, the item count and one 12-byte item. A read
    // request has no data section, so its data length is zero.
    EXPECT_EQ(to_hex(wrap_s7(build_read_var_request(2, items))),
              normalize_hex("03 00 00 1f 02 f0 80 32 01 00 00 00 02 00 0e 00 00 04 01 12 0a 10 06 00 01 00 01 84 00 00 00"));
}

TEST(ReadResponse, LengthsInBitsOrBytesFillBytesAndFailedItems) {
    // bit, word, real, then a failed item, then a byte: the bit's odd length is followed by a fill byte.
    const auto pdu = from_hex(
        "32 03 00 00 00 01 00 02 00 1d 00 00 04 05"
        " ff 03 00 01 01 00"
        " ff 04 00 10 04 d2"
        " ff 07 00 04 44 b5 50 00"
        " 0a 00 00 04"
        " ff 04 00 08 7f");
    // The unit of the length depends on the transport size: under 04, 00 10 means 16 bits or two
    // bytes, while under 07, 00 04 means four bytes. The failed item announces a length of 4
    // although no value follows, so the parser must not skip by it, or it would swallow the last
    // item.
    auto items = parse_read_var_response(pdu, 5);
    ASSERT_TRUE(items) << items.error().display();
    ASSERT_EQ(items->size(), 5u);
    EXPECT_EQ(to_hex((*items)[0].bytes), "01");
    EXPECT_EQ(to_hex((*items)[1].bytes), "04 d2");
    EXPECT_EQ(to_hex((*items)[2].bytes), "44 b5 50 00");
    // A failed item keeps its return code and leaves the answer as a whole successful.
    EXPECT_FALSE((*items)[3].ok());
    EXPECT_EQ((*items)[3].return_code, 0x0A);
    EXPECT_EQ(to_hex((*items)[4].bytes), "7f");
}

TEST(ReadResponse, Errors) {
    // The number is how many items the request asked for, and the answer has to deliver as many.
    // Header errors win over the contents: the 85 00 row is reported as a PLC error although item
    // bytes follow. In the cut value, 00 10 promises two bytes and only one is there.
    const std::tuple<const char*, std::size_t, const char*> cases[] = {
        {"32 03 00 00 00 01 00 02 00 00 00 00 04", 1, "answer too short"},
        {"33 03 00 00 00 01 00 02 00 05 00 00 04 01 ff 04 00 08 01", 1, "Invalid S7 protocol ID: 0x33"},
        {"32 03 00 00 00 01 00 02 00 00 85 00 04 01 ff 04 00 08", 1, "PLC error 0x8500 (the request does not fit the negotiated PDU size)"},
        {"32 03 00 00 00 01 00 00 00 00 d2 41", 1, "PLC error 0xD241 (function not allowed in the current protection level)"},
        {"32 03 00 00 00 01 00 02 00 00 00 00 04 01 ff 04 00", 1, "read answer data too short"},
        // the second item's value ends early
        {"32 03 00 00 00 01 00 02 00 09 00 00 04 02 ff 04 00 08 01 00 ff 04 00 10 12", 2,
         "read answer data too short"},
        // the response holds fewer items than were asked for
        {"32 03 00 00 00 01 00 02 00 05 00 00 04 02 ff 04 00 08 01", 2, "read answer data too short"},
    };
    for (auto [hex, n, text] : cases) {
        SCOPED_TRACE(hex);
        auto r = parse_read_var_response(from_hex(hex), n);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), text);
    }
}

// The item's return code decides, and its cause tells a missing block from a refusal.
TEST(WriteResponse, ItemReturnCodeDecides) {
    // A null text marks the accepted row; its cause is a filler and is not compared.
    struct Case {
        const char* hex;
        const char* text;  // null: accepted
        Cause cause;
    };
    // A write answer has one return code byte per item after 05 01. An empty data section is a
    // protocol error rather than a success, so a write can never pass without its ff.
    const Case cases[] = {
        {"32 03 00 00 00 02 00 02 00 01 00 00 05 01 ff", nullptr, Cause::Internal},
        {"32 03 00 00 00 06 00 02 00 01 00 00 05 01 0a", "item error 0x0A (object does not exist)", Cause::NotFound},
        {"32 03 00 00 00 06 00 02 00 01 00 00 05 01 05", "item error 0x05 (address out of range)", Cause::PlcRefused},
        {"32 03 00 00 00 06 00 02 00 01 00 00 05 01 07", "item error 0x07 (data type inconsistent)", Cause::PlcRefused},
        {"32 03 00 00 00 06 00 02 00 01 00 00 05 01 03", "item error 0x03 (access denied)", Cause::Protection},
        {"32 03 00 00 00 06 00 02 00 01 00 00 05 01 01", "item error 0x01 (hardware fault)", Cause::PlcRefused},
        {"32 03 00 00 00 06 00 02 00 01 00 00 05 01 06", "item error 0x06 (data type not supported)", Cause::PlcRefused},
        {"32 03 00 00 00 06 00 02 00 00 00 00 05 01", "write answer carries no item result", Cause::Protocol},
        {"32 03 00 00 00 06 00 00 00 00 d2 41", "PLC error 0xD241 (function not allowed in the current protection level)",
         Cause::Protection},
        {"32 03 00 00 00 06 00 00 00", "answer too short", Cause::Protocol},
        {"31 03 00 00 00 06 00 02 00 01 00 00 05 01 ff", "Invalid S7 protocol ID: 0x31", Cause::Protocol},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex);
        auto r = parse_write_var_response(from_hex(c.hex));
        if (!c.text) {
            EXPECT_TRUE(r) << r.error().display();
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().display(), c.text);
            EXPECT_EQ(r.error().cause(), c.cause);
        }
    }
}

}  // namespace
