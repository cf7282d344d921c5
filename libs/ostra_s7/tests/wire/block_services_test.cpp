// Payloads of the block directory, upload, program invocation and clock
// services, checked both ways against frames captured between third-party peers.
#include <gtest/gtest.h>

#include "wire/block_directory.hpp"
#include "wire/block_image.hpp"
#include "wire/block_transfer.hpp"
#include "hex.hpp"
#include "wire/plc_clock.hpp"

using namespace ostra::s7;
using namespace ostra::s7::wire;
using testing_support::from_hex;
using testing_support::normalize_hex;
using testing_support::to_hex;

namespace {

// Payload of the captured block information answer for DB1 (after the data header).
constexpr const char* kDb1Info =
    "01 00 00 4a 22 00 70 70 01 01 05 0a 00 01 00 00 00 9c 00 00 00 00 00 00 00 00 16 a8 00 00 00 00 16 a8 00 14 "
    "00 00 00 00 00 40 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 00 00 "
    "00 00 00 00 00 00";

// An entry is four bytes: the character '0', a type character and a big-endian count. So 30 41 00
// 03 reads as type 'A', which is DB, with 3 blocks. The result keeps the order of the payload.
TEST(BlockDirectory, CountsPerTypeFromTheCapture) {
    const auto payload = from_hex("30 38 00 00 30 45 00 00 30 43 00 00 30 41 00 03 30 42 00 00 30 44 00 00 30 46 00 00");
    const auto counts = decode_block_counts(payload);
    const std::vector<BlockCount> expected{{"OB", 0}, {"FB", 0}, {"FC", 0}, {"DB", 3}, {"SDB", 0}, {"SFC", 0}, {"SFB", 0}};
    EXPECT_EQ(counts, expected);
    const RawBlockCount raw[] = {{BlockType::OB, 0}, {BlockType::FB, 0}, {BlockType::FC, 0}, {BlockType::DB, 3},
                                 {BlockType::SDB, 0}, {BlockType::SFC, 0}, {BlockType::SFB, 0}};
    // Encoding the same counts in the same order must give back the captured bytes, so the encoder
    // may not sort its input.
    EXPECT_EQ(to_hex(encode_block_counts(raw)), to_hex(payload));
    // An unknown letter and a partial entry are skipped, not misread.
    EXPECT_EQ(decode_block_counts(from_hex("30 5a 00 01 30 41 00 02 30")), (std::vector<BlockCount>{{"DB", 2}}));
}

// A type travels as two characters, '0' and then the type's own one. Decoding needs both: 31 41
// fails on the first character and a lone 30 on the missing second.
TEST(BlockDirectory, ListOfOneType) {
    EXPECT_EQ(to_hex(encode_block_type(BlockType::DB)), "30 41");
    EXPECT_EQ(to_hex(encode_block_type(BlockType::OB)), "30 38");
    EXPECT_EQ(decode_block_type(from_hex("30 45")), BlockType(BlockType::FB));
    EXPECT_FALSE(decode_block_type(from_hex("31 41")));
    EXPECT_FALSE(decode_block_type(from_hex("30")));

    // Each listed block takes four bytes: a big-endian number, the flags and the language, so 00
    // 01 22 05 is block 1 with flags 0x22 and language 5.
    const auto payload = from_hex("00 01 22 05 00 02 22 05 00 03 22 05");
    const std::vector<ListedBlock> expected{{1, 0x22, 5}, {2, 0x22, 5}, {3, 0x22, 5}};
    EXPECT_EQ(decode_listed_blocks(payload), expected);
    ByteWriter w;
    put_listed_blocks(w, expected);
    EXPECT_EQ(to_hex(w.take()), to_hex(payload));
    // Six bytes hold one whole entry and half of another; the half is dropped without an error.
    EXPECT_EQ(decode_listed_blocks(from_hex("00 01 22 05 00 02")).size(), 1u);
}

// A file name is eight characters: two for the type, five decimal digits padded with zeros, and a
// final letter. FC 12 with 'A' therefore becomes 0C00012A, and 65535 still fits the five digits.
TEST(BlockDirectory, FileNames) {
    struct Case { BlockFileName name; const char* text; };
    const Case cases[] = {
        {{BlockType::DB, 1, 'A'}, "0A00001A"},
        {{BlockType::DB, 3, 'B'}, "0A00003B"},
        {{BlockType::OB, 1, 'A'}, "0800001A"},
        {{BlockType::SFB, 65535, 'A'}, "0F65535A"},
        {{BlockType::FC, 12, 'A'}, "0C00012A"},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        SCOPED_TRACE(text);
        EXPECT_EQ(block_file_name(c.name), text);
        const std::vector<std::uint8_t> bytes(text.begin(), text.end());
        EXPECT_EQ(parse_block_file_name(bytes), c.name);
    }
    // One fault for each name: too short, a first character other than '0', an unknown type, a
    // letter among the digits, and 99999, which does not fit the 16-bit block number.
    for (std::string bad : {"0A0000", "1A00001A", "0Z00001A", "0A0000xA", "0A99999A"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parse_block_file_name(std::vector<std::uint8_t>(bad.begin(), bad.end())));
    }
}

// Decodes the answer, spot-checks some fields, then encodes it again. The comparison of all 78
// bytes also covers the fields that have no check of their own.
TEST(BlockDirectory, InformationAnswerBothWays) {
    const auto payload = from_hex(kDb1Info);
    // A miscounted constant stops the test here, before the decoder's result can mislead and
    // before byte 6 is changed further down.
    ASSERT_EQ(payload.size(), 78u);
    auto meta = decode_block_info(payload);
    ASSERT_TRUE(meta) << meta.error().display();
    EXPECT_EQ(meta->type, BlockType::DB);
    EXPECT_EQ(meta->number, 1);
    // 156 is 0x9c in the payload; the code size 64 is 0x40 and the length 20 is 0x14.
    EXPECT_EQ(meta->load_size, 156u);
    EXPECT_EQ(meta->code_size, 64);
    EXPECT_EQ(meta->sbb_length, 20);
    EXPECT_EQ(to_hex(encode_block_info(*meta)), to_hex(payload));

    const auto info = to_block_info(*meta);
    EXPECT_EQ(info.block_type, "DB");
    EXPECT_EQ(info.language, "DB");
    EXPECT_EQ(info.flags, 0x01);
    // The version byte holds major and minor in its two halves: 0x01 reads as 0.1, and 0x10 as
    // 1.0.
    EXPECT_EQ(info.version, "0.1");
    EXPECT_EQ(info.code_date, "1999-11-18T00:00:00.000");  // 0x16a8 = 5800 days after 1984-01-01

    EXPECT_FALSE(decode_block_info(from_hex("01 00 00 4a 22 00 70 70")));
    // Bytes 6 and 7 are 70 70 in a genuine answer. Clearing the first is enough for the decoder to
    // refuse a payload of the right length.
    auto not_a_block = payload;
    not_a_block[6] = 0x00;
    EXPECT_FALSE(decode_block_info(not_a_block));
}

// Builds an image from code and interface bytes and parses it back into the same metadata.
TEST(BlockImage, SizesAddUpAndReadBack) {
    BlockMeta m;
    m.type = BlockType::OB;
    m.number = 1;
    m.language = kBlockLangStl;
    m.local_data = 20;
    m.author = "VANTREL";
    m.name = "CYCLE";
    m.version = 0x10;
    m.code_time = block_stamp_from_epoch_ms(1'765'000'000'000);
    const std::vector<std::uint8_t> code{0x65, 0x00}, interface(20, 0);
    const auto image = build_block_image(m, code, interface);
    // Two fixed parts of 36 bytes each, 2 bytes of code and 20 of interface add up to 94.
    EXPECT_EQ(image.size(), 36u + 2 + 20 + 36);
    // The test never sets load_size, so build_block_image must write it into the metadata it is
    // given. The comparison with the parsed image below relies on that.
    EXPECT_EQ(m.load_size, image.size());
    auto back = parse_block_image(image);
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(*back, m);
    EXPECT_EQ(to_block_info(*back).version, "1.0");

    // An image one byte short is refused instead of being parsed as far as it goes.
    auto truncated = image;
    truncated.pop_back();
    EXPECT_FALSE(parse_block_image(truncated));
    // The last field of PlcDateTime is in nanoseconds, while the block stamp keeps milliseconds:
    // 123'000'000 comes back as .123.
    EXPECT_EQ(block_stamp_text(block_stamp_from_epoch_ms(PlcDateTime{2025, 12, 14, 10, 14, 50, 123'000'000}.epoch_ms())),
              "2025-12-14T10:14:50.123");
}

// Compares the built parameters with the captured bytes, then feeds the same bytes to the parsers.
// Names carry a length byte in front: 09 precedes the nine characters of P_PROGRAM, and 05 those
// of _DELE. The deletion's argument length 0a covers two bytes and the eight-character file name.
TEST(BlockTransfer, JobParametersFromTheCapture) {
    struct Case { const char* name; std::vector<std::uint8_t> built; const char* hex; };
    // The order matters: below, entry 0 is parsed as the upload, entry 1 as the deletion and
    // entries 2 to 6 as the CPU commands. New cases belong at the end, or those indexes must
    // change too.
    const Case cases[] = {
        {"start upload of DB1", start_upload_params(BlockType::DB, 1),
         "1d 00 00 00 00 00 00 00 09 5f 30 41 30 30 30 30 31 41"},
        {"delete DB3", delete_block_params(BlockType::DB, 3),
         "28 00 00 00 00 00 00 fd 00 0a 01 00 30 41 30 30 30 30 33 42 05 5f 44 45 4c 45"},
        {"stop", cpu_control_params(CpuCommand::Stop), "29 00 00 00 00 00 09 50 5f 50 52 4f 47 52 41 4d"},
        {"warm restart", cpu_control_params(CpuCommand::WarmRestart),
         "28 00 00 00 00 00 00 fd 00 00 09 50 5f 50 52 4f 47 52 41 4d"},
        {"cold restart", cpu_control_params(CpuCommand::ColdRestart),
         "28 00 00 00 00 00 00 fd 00 02 43 20 09 50 5f 50 52 4f 47 52 41 4d"},
        {"compress", cpu_control_params(CpuCommand::Compress), "28 00 00 00 00 00 00 fd 00 00 05 5f 47 41 52 42"},
        {"copy RAM to ROM", cpu_control_params(CpuCommand::CopyRamToRom),
         "28 00 00 00 00 00 00 fd 00 02 45 50 05 5f 4d 4f 44 55"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(to_hex(c.built), normalize_hex(c.hex));
    }
    EXPECT_EQ(parse_start_upload_params(from_hex(cases[0].hex)), (BlockFileName{BlockType::DB, 1, 'A'}));
    auto del = parse_pi_params(from_hex(cases[1].hex));
    // The variant's alternative is checked before std::get, which would throw on the wrong one.
    ASSERT_TRUE(del && std::holds_alternative<DeleteBlocks>(*del));
    EXPECT_EQ(std::get<DeleteBlocks>(*del).blocks, (std::vector<BlockFileName>{{BlockType::DB, 3, 'B'}}));
    // Must stay in step with cases[2] to cases[6]. Stop and both restarts share the name
    // P_PROGRAM: the first byte, 29 or 28, marks the stop, and the argument "C " tells the cold
    // restart from the warm one.
    const CpuCommand commands[] = {CpuCommand::Stop, CpuCommand::WarmRestart, CpuCommand::ColdRestart,
                                   CpuCommand::Compress, CpuCommand::CopyRamToRom};
    for (std::size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(cases[2 + i].name);
        auto pi = parse_pi_params(from_hex(cases[2 + i].hex));
        ASSERT_TRUE(pi && std::holds_alternative<CpuControl>(*pi));
        EXPECT_EQ(std::get<CpuControl>(*pi).command, commands[i]);
    }
    // In order: an argument cut off after its first byte, an unknown service name, the stop
    // function with a name other than P_PROGRAM, and a restart whose argument is "C" without the
    // space that the cold restart has.
    for (const char* bad : {"28 00 00 00 00 00 00 fd 00 0a 01", "28 00 00 00 00 00 00 fd 00 00 05 5f 58 58 58 58",
                            "29 00 00 00 00 00 05 5f 47 41 52 42", "28 00 00 00 00 00 00 fd 00 01 43 09 50 5f 50 52 4f 47 52 41 4d"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parse_pi_params(from_hex(bad)));
    }
}

// Follows an upload in order: the start answer hands out the id, the later steps repeat it, and
// each piece says whether more follow.
TEST(BlockTransfer, UploadStepsBothWays) {
    const auto start = start_upload_answer_params(7, 156);
    // The upload id fills the four bytes before the length field. The load size is text, not
    // binary: 07 counts the seven digits of "0000156".
    EXPECT_EQ(to_hex(start), normalize_hex("1d 00 01 00 00 00 00 07 07 30 30 30 30 31 35 36"));
    auto s = parse_start_upload_answer(start);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->upload_id, 7u);
    EXPECT_EQ(s->load_size, 156u);
    // An answer without a readable length still opens the upload.
    auto bare = parse_start_upload_answer(from_hex("1d 00 01 00 00 00 00 09"));
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->upload_id, 9u);
    // An empty load_size means the length is unknown, which is different from a size of zero.
    EXPECT_FALSE(bare->load_size);
    EXPECT_FALSE(parse_start_upload_answer(from_hex("1e 00")));

    EXPECT_EQ(to_hex(upload_step_params(kFnUploadPiece, 7)), "1e 00 00 00 00 00 00 07");
    // The parser returns the function code with the id because one layout serves more than one
    // step: here 0x1F, above the 0x1E of a piece request.
    EXPECT_EQ(parse_upload_step_params(from_hex("1f 00 00 00 00 00 00 07")), (std::pair<std::uint8_t, std::uint32_t>{0x1F, 7}));

    const std::vector<std::uint8_t> piece{1, 2, 3};
    const auto piece_params = upload_piece_answer_params(true);
    const auto piece_data = upload_piece_answer_data(piece);
    // Both halves are needed: the parameters carry the flag for more data, and the data part
    // carries the length and the bytes.
    auto p = parse_upload_piece(piece_params, piece_data);
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->more);
    EXPECT_EQ(std::vector<std::uint8_t>(p->bytes.begin(), p->bytes.end()), piece);
    // An announced length beyond what arrived is cut to what arrived.
    const auto last = from_hex("1e 00"), short_data = from_hex("00 09 00 fb 01 02");
    // The first two data bytes announce 9, but only 01 02 follow the four-byte head, so two bytes
    // are returned.
    auto over = parse_upload_piece(last, short_data);
    ASSERT_TRUE(over);
    EXPECT_FALSE(over->more);
    EXPECT_EQ(over->bytes.size(), 2u);
    // Here the four-byte head itself is cut off, which is an error and not an empty piece.
    EXPECT_FALSE(parse_upload_piece(from_hex("1e 00"), from_hex("00 09")));
}

// Date and time are packed decimal, two digits to a byte. The two year digits alone decide the
// century, so 19 26 and 20 26 both read as 2026, and the encoder writes the century byte that fits
// the year.
TEST(PlcClock, CaptureBothWaysAndEitherCentury) {
    // The server's answer carries 20; the third-party client's set request carries 19 for 2026.
    auto read = decode_plc_clock(from_hex("00 20 26 12 14 10 14 50 00 01"));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->iso_text(), "2026-12-14T10:14:50.000");
    auto set = decode_plc_clock(from_hex("00 19 26 12 14 10 30 15 00 02"));
    ASSERT_TRUE(set);
    EXPECT_EQ(set->iso_text(), "2026-12-14T10:30:15.000");
    // 2026-12-14 is a Monday: weekday 2 when Sunday is 1.
    EXPECT_EQ(to_hex(*encode_plc_clock(*set)), "00 20 26 12 14 10 30 15 00 02");
    // 388 ms is split over the last two bytes: 38, then 8 in the upper half of 86. The lower half
    // is the weekday, 6 for a Friday. Year digits from 90 up belong to the 1900s.
    EXPECT_EQ(to_hex(*encode_plc_clock({1994, 2, 4, 23, 52, 16, 388'000'000})), "00 19 94 02 04 23 52 16 38 86");
    EXPECT_FALSE(encode_plc_clock({2090, 1, 1})) << "two year digits end at 2089";
    // One fault for each entry: too few bytes, month 13, 30 February, a hex digit in the year,
    // hour 24, a hex digit in the milliseconds and a weekday of 12.
    for (const char* bad : {"00 20 26 12 14", "00 20 26 13 14 10 30 15 00 02", "00 20 26 02 30 10 30 15 00 02",
                            "00 20 2a 12 14 10 30 15 00 02", "00 20 26 12 14 24 30 15 00 02",
                            "00 20 26 12 14 10 30 15 0a 02", "00 20 26 12 14 10 30 15 00 0c"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(decode_plc_clock(from_hex(bad)));
    }
}

// The date and time may be joined by T or a space, and a trailing Z is accepted without shifting
// the time. A fraction may be left out.
TEST(PlcDateTimeText, IsoFormsAccepted) {
    struct Case { const char* text; const char* iso; };
    const Case good[] = {
        {"2026-12-14T10:14:50", "2026-12-14T10:14:50.000"},
        {"2026-12-14 10:14:50.250", "2026-12-14T10:14:50.250"},
        {"2026-12-14T10:14:50Z", "2026-12-14T10:14:50.000"},
        {"1990-01-01T00:00:00", "1990-01-01T00:00:00.000"},
    };
    for (const auto& c : good) {
        SCOPED_TRACE(c.text);
        auto t = PlcDateTime::parse_iso(c.text);
        ASSERT_TRUE(t) << t.error();
        EXPECT_EQ(t->iso_text(), c.iso);
        // The trip through epoch milliseconds must give an equal value, so the conversion may not
        // lose or shift the milliseconds.
        EXPECT_EQ(PlcDateTime::from_epoch_ms(t->epoch_ms()), *t);
    }
    // Seconds are required, a fraction of one digit is refused, and years outside 1990 to 2089 are
    // rejected, the range that two year digits can express.
    for (const char* bad : {"", "now", "2026-02-30T10:00:00", "2026-12-14T24:00:00", "2026-12-14T10:14", "1989-12-31T23:59:59",
                            "2090-01-01T00:00:00", "2026-12-14T10:14:50.5"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(PlcDateTime::parse_iso(bad));
    }
    // Command names are spelled with a hyphen, and an unknown name gives an empty result.
    EXPECT_EQ(cpu_command_from_name("warm-restart"), CpuCommand::WarmRestart);
    EXPECT_FALSE(cpu_command_from_name("run"));
}

}  // namespace
