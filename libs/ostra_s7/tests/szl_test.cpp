/*
 * Checks the status-list codec on fixed hex bytes, with no connection. Requests are built and
 * parsed back, and parse_szl_response either cuts the data section out of an answer or names what
 * is wrong with it. The parsers for CPU info, operating mode and diagnostic buffer are fed such
 * data directly, including cut-off input.
 */
#include <gtest/gtest.h>

#include "hex.hpp"
#include "szl.hpp"

using namespace ostra::s7;
using namespace ostra::s7::wire;
using testing_support::from_hex;
using testing_support::normalize_hex;
using testing_support::to_hex;

namespace {

TEST(SzlRequest, CpuIdentificationFrame) {
    // 0x1C is the whole frame: 4 + 3 transport bytes, a 10-byte header and 0x0B = 11 parameter
    // bytes. The request number 3 appears as 00 03.
    EXPECT_EQ(to_hex(wrap_s7(build_szl_request(3, kSzlModuleId, 0))),
              normalize_hex("03 00 00 1C 02 F0 80 32 07 00 12 00 03 00 0B 00 00 00 01 12 04 01 00 11 00 00 00 00"));
    auto q = parse_szl_request(build_szl_request(9, kSzlCpuMode, 0x0102));
    ASSERT_TRUE(q);
    EXPECT_EQ(q->id, kSzlCpuMode);
    EXPECT_EQ(q->index, 0x0102);
}

TEST(SzlResponse, DataSectionOrErrors) {
    // A 12-byte header gives 2 parameter and 3 data bytes; aa bb is skipped and 01 02 03 returned.
    auto ok = parse_szl_response(from_hex("32 07 00 00 00 03 00 02 00 03 00 00 aa bb 01 02 03"));
    ASSERT_TRUE(ok);
    EXPECT_EQ(to_hex(*ok), "01 02 03");
    // In turn: 11 bytes, one short of the header; a wrong first byte; an error code in the
    // header's last two bytes; and 5 data bytes announced with only one present.
    const std::pair<const char*, const char*> errors[] = {
        {"32 07 00 00 00 03 00 00 00 00 00", "Read failed: SZL response too short"},
        {"30 07 00 00 00 03 00 00 00 00 00 00", "Read failed: Invalid S7 protocol ID: 0x30"},
        {"32 07 00 00 00 03 00 00 00 00 d4 01", "Read failed: SZL error: 0xD401"},
        {"32 07 00 00 00 03 00 02 00 05 00 00 aa bb 01", "Read failed: SZL response data area too short"},
    };
    for (auto [hex, text] : errors) {
        auto r = parse_szl_response(from_hex(hex));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), text);
    }
}

TEST(CpuInfo, RecordsByTagWithPaddingRemoved) {
    // Four bytes precede the first record here, while the next input starts with a record at once.
    // A record is tag, length, text: 01 03 41 42 43 is the module type "ABC".
    auto info = parse_cpu_info(from_hex("FF 00 00 0E 01 03 41 42 43 05 03 58 59 5A"));
    ASSERT_TRUE(info);
    EXPECT_EQ(*info, (CpuInfo{"ABC", "XYZ", "", "", ""}));
    auto padded = parse_cpu_info(from_hex("07 06 20 50 4C 43 00 00 08 04 56 31 2E 30 09 01 41 01 02 41"));
    ASSERT_TRUE(padded);
    EXPECT_EQ(padded->module_name, "PLC");
    EXPECT_EQ(padded->firmware_version, "V1.0");
    EXPECT_EQ(padded->module_type, "");  // the last record runs past the end
    EXPECT_EQ(parse_cpu_info(from_hex("FF 00 00")).error().display(), "Read failed: CPU info data too short");
}

TEST(PlcMode, FirstDecidingByteWins) {
    // 08 alone means RUN, yet after 00 74 it no longer counts. 03 decides nothing: the search goes
    // on to 04, or ends in UNKNOWN.
    const std::pair<const char*, const char*> cases[] = {
        {"00 74 08", "STARTUP"}, {"08", "RUN"}, {"03 04", "STOP"}, {"03 01", "UNKNOWN"}, {"", "UNKNOWN"}};
    for (auto [hex, mode] : cases) EXPECT_EQ(parse_plc_mode(from_hex(hex)).mode, mode) << hex;
}

TEST(DiagBuffer, EntriesAndCount) {
    // The six leading bytes end in the count, 00 02. Each entry takes 12: event number, 8
    // timestamp bytes whose hex digits are read as decimal, and 2 more. So 24 01 15 becomes
    // 2024-01-15.
    auto d = parse_diag_buffer(from_hex("00 00 00 00 00 02 43 02 24 01 15 10 30 45 12 34 00 00 11 01 99 12 31 23 59 59 99 99 00 00"));
    EXPECT_EQ(d.entry_count, 2);
    ASSERT_EQ(d.entries.size(), 2u);
    EXPECT_EQ(d.entries[0], (DiagEntry{"2024-01-15 10:30:45.1234", "Event 0x4302", 0x4302}));
    EXPECT_EQ(d.entries[1].timestamp, "2099-12-31 23:59:59.9999");

    // Announces 0x78 = 120 entries and has room for 60: the list stops at 50, while entry_count
    // keeps the announced number.
    std::vector<std::uint8_t> many = from_hex("00 00 00 00 00 78");
    many.resize(6 + 12 * 60, 0);
    auto capped = parse_diag_buffer(many);
    EXPECT_EQ(capped.entry_count, 120);
    EXPECT_EQ(capped.entries.size(), 50u);

    auto bare = parse_diag_buffer(from_hex("00 00 00 00 00 03"));
    EXPECT_EQ(bare.entry_count, 3);
    EXPECT_TRUE(bare.entries.empty());
    EXPECT_EQ(parse_diag_buffer(from_hex("00 00")).entry_count, 0);
}

}  // namespace
