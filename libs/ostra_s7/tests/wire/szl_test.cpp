// Status lists in the standard form: requests as a third-party client sends
// them, answers of a third-party server decoded, and our own records read back.
#include <gtest/gtest.h>

#include "captured_frames.hpp"
#include "hex.hpp"
#include "wire/szl.hpp"
#include "szl_frames.hpp"

using namespace ostra::s7;
using namespace ostra::s7::wire;
using testing_support::from_hex;
using testing_support::normalize_hex;
using testing_support::pdu_of;
using testing_support::ref;
using testing_support::to_hex;

namespace {


// The whole list from one answer frame.
SzlList list_of(const char* answer_frame) {
    // Kept in a named local because the parsed answer's payload points into these bytes; they must
    // still exist when the assembler reads that payload below.
    const auto pdu = pdu_of(answer_frame);
    auto part = parse_szl_answer(pdu);
    // EXPECT rather than ASSERT, because the fatal form returns without a value and does not
    // compile in a function that returns one. The error text is evaluated only when the parse has
    // failed.
    EXPECT_TRUE(part) << part.error().display();
    SzlAssembler a;
    EXPECT_TRUE(a.add(part->payload));
    return std::move(a).finish();
}

TEST(SzlFrames, RequestsMatchTheCapture) {
    struct Case {
        const szl_frames::Pair* pair;
        std::uint8_t ref;
        std::uint16_t id, index;
    };
    const Case cases[] = {
        {&szl_frames::kIdList, 0x01, kSzlIdList, 0},       {&szl_frames::kModuleId, 0x02, kSzlModuleId, 0},
        {&szl_frames::kComponentId, 0x03, kSzlComponentId, 0}, {&szl_frames::kMode, 0x04, kSzlModeState, 0},
        {&szl_frames::kDiag, 0x05, kSzlDiagBuffer, 0},     {&szl_frames::kCommCaps, 0x07, kSzlCommCaps, 1},
        {&szl_frames::kModuleIdOne, 0x08, kSzlModuleIdOne, 1}, {&szl_frames::kProtection, 0x0e, kSzlProtection, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pair->request);
        // The complete wrapped frame is compared, so a wrong length field in an outer layer fails
        // here just as a wrong list ID would.
        EXPECT_EQ(to_hex(wrap_s7(build_szl_request(ref(c.ref), c.id, c.index))), normalize_hex(c.pair->request));
        // And a server reads the same ID and index back.
        const Bytes request = pdu_of(c.pair->request);  // the parse views these bytes
        auto req = parse_user_data_request(request);
        ASSERT_TRUE(req);
        // The query sits in the data payload as two big-endian words, ID first: 00 1c 00 00 reads
        // as list 0x001C, index 0.
        auto q = parse_szl_query(req->data.payload);
        ASSERT_TRUE(q);
        EXPECT_EQ(q->id, c.id);
        EXPECT_EQ(q->index, c.index);
    }
}

TEST(SzlFrames, IdentityFromComponentAndModuleLists) {
    const auto component = list_of(szl_frames::kComponentId.answer);
    const auto module = list_of(szl_frames::kModuleId.answer);
    // A component record is 34 bytes: a 2-byte index and a 32-character text field.
    EXPECT_EQ(component.record_length, 34);
    EXPECT_EQ(component.records_received(), 10u);
    // Both lists are needed. The component list supplies the names and the serial number, while
    // the order number and the firmware version come from the module list.
    const auto info = decode_cpu_info(component, module);
    EXPECT_EQ(info.as_name, "SNAP7-SERVER");
    EXPECT_EQ(info.module_name, "CPU 315-2 PN/DP");
    EXPECT_EQ(info.module_type, "CPU 315-2 PN/DP");
    EXPECT_EQ(info.serial_number, "S C-C2UR28922012");
    EXPECT_EQ(info.firmware_version, "V3.2.6");
    EXPECT_EQ(info.order_number, "6ES7 315-2EH14-0AB0");
    EXPECT_EQ(info.plant_id, "");
    EXPECT_EQ(info.copyright, "Original Siemens Equipment");
    EXPECT_EQ(info.memory_card_serial, "MMC 267FF11F");
}

TEST(SzlFrames, ModeProtectionAndCapabilities) {
    EXPECT_EQ(decode_plc_mode(list_of(szl_frames::kMode.answer)).mode, "RUN");
    EXPECT_EQ(decode_protection(list_of(szl_frames::kProtection.answer)), (ProtectionInfo{1, 0, 1, "RUN-P", "UNKNOWN"}));
    const auto caps = decode_comm_caps(list_of(szl_frames::kCommCaps.answer));
    EXPECT_EQ(caps, (CommCapabilities{0x0800, 0x0400, 12000000, 187500}));
    const auto ids = list_of(szl_frames::kIdList.answer);
    // This list has the shortest records of those tested: each is a bare 2-byte word, so 0x70
    // records are 112 words or 224 bytes after the list header.
    EXPECT_EQ(ids.record_length, 2);
    EXPECT_EQ(ids.records_received(), 0x70u);
}

TEST(SzlFrames, DiagnosticBufferEveryEntryNewestFirst) {
    // The decoder keeps the order of the list: entry 0 is stamped 23:52:16.388 and entry 3
    // 23:52:13.901, so a higher position means an older event.
    const auto d = decode_diag_buffer(list_of(szl_frames::kDiag.answer));
    ASSERT_EQ(d.entries.size(), 10u);
    EXPECT_EQ(d.entry_count, 10);
    const auto& newest = d.entries[0];
    EXPECT_EQ(newest.event_number, 0x4302);
    EXPECT_EQ(newest.timestamp, "1994-02-04T23:52:16.388");
    EXPECT_EQ(newest.event_text, "Mode change from STARTUP to RUN");
    EXPECT_EQ(newest.priority, 0xFF);
    EXPECT_EQ(newest.ob_number, 0x68);
    EXPECT_EQ(newest.data_id, 0xC700);
    // Six bytes shown as hex in two groups, two bytes and then four. The encoder expects the same
    // grouping when it reads the text back.
    EXPECT_EQ(newest.additional_info, "0000 08147714");
    EXPECT_EQ(d.entries[1].event_text, "Warm restart requested by hand");
    EXPECT_EQ(d.entries[3].event_text, "STOP by a programming device or a STOP command");
    EXPECT_EQ(d.entries[3].timestamp, "1994-02-04T23:52:13.901");
}

TEST(SzlParts, FollowUpsQuoteTheAnswerAndPartsJoin) {
    // A list of three 4-byte records in two parts; the second claims more than it holds.
    UdParam first = ud_response(ud_request(UdGroup::Szl, kSubSzlRead), 0x05, true);
    first.data_unit_ref = 0x23;
    // The first eight bytes are the list header: ID 0x00A0, index 0, record length 4, record count
    // 4. Six body bytes follow, so the second record is cut in the middle.
    const Bytes p1 = from_hex("00 a0 00 00 00 04 00 04 aa aa aa aa bb bb");
    // A later part has no list header and goes on in the middle of the record: its first two bytes
    // complete the bb record, and its last two begin a record that never ends.
    const Bytes p2 = from_hex("bb bb cc cc cc cc dd dd");
    SzlAssembler a;
    const Bytes answer1 = build_user_data(1, first, UdData{kUdRcOk, kTsOctetString, p1});  // the parse views these bytes
    auto part1 = parse_szl_answer(answer1);
    ASSERT_TRUE(part1);
    EXPECT_TRUE(part1->param.more_follows);
    ASSERT_TRUE(a.add(part1->payload));
    // The follow-up repeats sequence 05 and data unit reference 23, clears the more-follows byte,
    // and turns the type nibble from answer to request, so 84 becomes 44. It has no payload, hence
    // the closing 0a 00 00 00.
    EXPECT_EQ(to_hex(build_szl_follow_up(2, part1->param)),
              normalize_hex("32 07 00 00 00 02 00 0c 00 04 00 01 12 08 12 44 01 05 23 00 00 00 0a 00 00 00"));
    ASSERT_TRUE(a.add(p2));
    const auto list = std::move(a).finish();
    // The count comes from the header, while the records received come from the bytes: 6 + 8 = 14
    // body bytes hold three whole 4-byte records, and the remaining two bytes are dropped.
    EXPECT_EQ(list.record_count, 4);
    EXPECT_EQ(list.records_received(), 3u) << "fewer records than the head says; the torn one is dropped";
    EXPECT_EQ(to_hex(list.records), "aa aa aa aa bb bb bb bb cc cc cc cc");
}

TEST(SzlParts, RefusalsAndMalformedAnswers) {
    // The order of the checks shows in these rows. The first has both error word d4 01 and return
    // code 0a, and the error word is reported; the return code is used only when that word is
    // zero, as in the second. The third reports success but has type and group byte 83 where a
    // status list has 84. The last is a bare acknowledgement whose error stands in the header
    // itself.
    const std::pair<const char*, const char*> cases[] = {
        {"32 07 00 00 00 01 00 0c 00 04 00 01 12 08 12 84 01 00 00 00 d4 01 0a 00 00 00",
         "PLC error 0xD401 (the CPU does not know this system status list)"},
        {"32 07 00 00 00 01 00 0c 00 04 00 01 12 08 12 84 01 00 00 00 00 00 0a 00 00 00",
         "item error 0x0A (object does not exist)"},
        {"32 07 00 00 00 01 00 0c 00 04 00 01 12 08 12 83 01 00 00 00 00 00 ff 09 00 00",
         "status-list answer belongs to another function group"},
        {"32 02 00 00 00 01 00 00 00 00 81 04",
         "PLC error 0x8104 (context not supported: the CPU does not support this service or refused it)"},
    };
    for (auto [hex, text] : cases) {
        SCOPED_TRACE(hex);
        const auto pdu = from_hex(hex);
        auto r = parse_szl_answer(pdu);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), text);
    }
    SzlAssembler a;
    // Four bytes hold the ID and the index only; the record length and the count are missing, so
    // nothing could be cut into records.
    EXPECT_EQ(a.add(from_hex("00 1c 00 00")).error().display(), "status-list answer without a list header");
}

TEST(SzlRecords, WrittenRecordsReadBack) {
    ByteWriter w;
    // The header is written before the records and the count is given by hand, so it has to match
    // the number of put calls that follow: three here, two in the module list.
    put_szl_head(w, kSzlComponentId, 0, 34, 3);
    put_component_record(w, 1, "STATION-A");
    put_component_record(w, 5, "SN-42");
    put_component_record(w, 7, std::string(40, 'x'));  // cut to its field
    ByteWriter m;
    put_szl_head(m, kSzlModuleId, 0, 28, 2);
    put_module_record(m, 1, "6ES7 000-0AA00-0AB0", "V2.9.1");
    put_module_record(m, 7, "", "V2.9.1");
    SzlAssembler ca, ma;
    ASSERT_TRUE(ca.add(w.take()));
    ASSERT_TRUE(ma.add(m.take()));
    const auto info = decode_cpu_info(std::move(ca).finish(), std::move(ma).finish());
    EXPECT_EQ(info.as_name, "STATION-A");
    EXPECT_EQ(info.serial_number, "SN-42");
    // Forty characters went in and 32 come back: the text is cut to its field, so it cannot spill
    // into the next record.
    EXPECT_EQ(info.module_type, std::string(32, 'x'));
    EXPECT_EQ(info.order_number, "6ES7 000-0AA00-0AB0");
    EXPECT_EQ(info.firmware_version, "V2.9.1");

    ByteWriter d;
    put_szl_head(d, kSzlDiagBuffer, 0, 20, 1);
    const DiagEntry entry{"2026-12-14T09:05:07.042", "STOP by a programming device or a communication command", 0x4304,
                          0xFF, 1, 0xC700, "0102 03040506"};
    // The 20 bytes are event number, priority, OB number, data ID, six bytes of additional info
    // and eight of time. The event text has no place among them, which is why it is not compared
    // after reading back.
    put_diag_record(d, entry);
    const auto bytes = d.take();
    // 2026-12-14 is a Monday: weekday 2.
    EXPECT_EQ(to_hex(ByteSpan(bytes).subspan(kSzlHeadSize)), "43 04 ff 01 c7 00 01 02 03 04 05 06 26 12 14 09 05 07 04 22");
    SzlAssembler da;
    ASSERT_TRUE(da.add(bytes));
    const auto diag = decode_diag_buffer(std::move(da).finish());
    ASSERT_EQ(diag.entries.size(), 1u);
    EXPECT_EQ(diag.entries[0].timestamp, entry.timestamp);
    EXPECT_EQ(diag.entries[0].additional_info, entry.additional_info);
    EXPECT_EQ(diag.entries[0].event_number, entry.event_number);
    EXPECT_EQ(diag.entries[0].data_id, entry.data_id);
}

// Texts the encoder cannot read back are written as zeros, never as a half-read value.
TEST(SzlRecords, DiagEntryTextsItCannotReadBecomeZeros) {
    // Each expected hex is six info bytes followed by eight time bytes. A text has to match in
    // full: info 0001 without its second group gives six zeros, not 00 01. In the well-formed row,
    // milliseconds 999 and weekday 6, a Friday, pack into 99 96.
    const struct {
        std::string_view name, timestamp, info, hex;
    } cases[] = {
        {"both well-formed", "1999-12-31 23:59:59.999", "ffff ffffffff",
         "ff ff ff ff ff ff 99 12 31 23 59 59 99 96"},
        {"empty", "", "", "00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        {"no such day", "2026-02-30 00:00:00.000", "0001", "00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        {"trailing text", "2026-12-14 09:05:07.042x", "0001 00000002 x", "00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
    };
    for (const auto& c : cases) {
        ByteWriter w;
        put_diag_record(w, DiagEntry{std::string(c.timestamp), "", 0, 0, 0, 0, std::string(c.info)});
        // Skips the event number, priority, OB number and data ID, six bytes in all. No list
        // header was written, so the offset counts from the record itself.
        EXPECT_EQ(to_hex(ByteSpan(w.take()).subspan(6)), c.hex) << c.name;
    }
}

TEST(DiagBuffer, AnEntryWithABadTimeKeepsItsEventAndHasNoTime) {
    ByteWriter d;
    put_szl_head(d, kSzlDiagBuffer, 0, 20, 2);
    put_diag_record(d, DiagEntry{"2026-12-14T00:00:00.000", "", 0x4302, 0xFF, 1, 0, ""});
    auto bad = d.take();
    // Offset 21 is the 8-byte list header, then 12 bytes of the record up to its time, then the
    // year byte. 0x1A has a nibble above 9 and is therefore no BCD month.
    bad[8 + 12 + 1] = 0x1A;  // the month of the first entry
    ByteWriter w;
    w.bytes(bad);
    // The second entry is written after the damage and stays intact, which shows that one
    // unreadable time neither drops its own entry nor shifts the reading of the next one.
    put_diag_record(w, DiagEntry{"2026-12-14T00:00:00.000", "", 0x4304, 0xFF, 1, 0, ""});
    SzlAssembler a;
    ASSERT_TRUE(a.add(w.take()));
    const auto diag = decode_diag_buffer(std::move(a).finish());
    ASSERT_EQ(diag.entries.size(), 2u);
    EXPECT_EQ(diag.entries[0].event_number, 0x4302);
    EXPECT_EQ(diag.entries[0].timestamp, "");
    EXPECT_EQ(diag.entries[1].timestamp, "2026-12-14T00:00:00.000");
}

}  // namespace
