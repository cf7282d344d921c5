// The variable-length integers, values and frames against the forms seen on the
// wire, and the inputs a decoder must refuse rather than misread.
#include <gtest/gtest.h>

#include <limits>

#include "hex.hpp"
#include "ostra/s7/plus/frame.hpp"
#include "ostra/s7/plus/pvalue.hpp"

using namespace ostra::s7::plus;
using testing_support::from_hex;
using testing_support::to_hex;

namespace {

enum class Kind { U32, U64, I32, I64 };

struct VlqCase {
    std::string_view hex;
    Kind kind;
    std::int64_t value;  // unsigned cases above INT64_MAX use uvalue
    std::uint64_t uvalue = 0;
};

Bytes encode(Kind k, std::int64_t v, std::uint64_t u) {
    Bytes out;
    switch (k) {
        case Kind::U32: put_vlq32(out, std::uint32_t(v)); break;
        case Kind::U64: put_vlq64(out, u ? u : std::uint64_t(v)); break;
        case Kind::I32: put_svlq32(out, std::int32_t(v)); break;
        case Kind::I64: put_svlq64(out, v); break;
    }
    return out;
}

TEST(PlusVlq, WireFormsBothWays) {
    const VlqCase cases[] = {
        {"16", Kind::U32, 22},
        {"93 76", Kind::U32, 2550},
        {"82 00", Kind::U32, 256},
        {"88 d0 b8 80 06", Kind::U32, 0x8A0E0006},
        {"8e fa a6 a8 5c", Kind::U32, 0xEF49945C},
        {"8f ff ff ff 7f", Kind::U32, 0xFFFFFFFF},
        {"7f", Kind::I32, -1},
        {"81 25", Kind::I32, 165},
        {"40", Kind::I32, -64},
        {"ff 3f", Kind::I32, -65},
        {"80 40", Kind::I32, 64},
        {"f8 80 80 80 00", Kind::I32, std::numeric_limits<std::int32_t>::min()},
        {"87 ff ff ff 7f", Kind::I32, std::numeric_limits<std::int32_t>::max()},
        {"bd 84 40", Kind::I64, 1'000'000},
        {"80 c7 c3 a3 00", Kind::I64, 150'000'000},
        {"c0 88 95 b0 80 ef 91 ff f4", Kind::U64, 0, 0x8020AB001BC8FFF4},
        {"89 d0 b2 d1 b5 91 9f 8c e8", Kind::U64, 1387554084685319400},
        {"ff ff ff ff ff ff ff ff ff", Kind::U64, 0, std::numeric_limits<std::uint64_t>::max()},
        {"80 c0 80 80 80 80 80 80 01", Kind::U64, 0, 1ull << 56 | 1},
        {"c0 80 80 80 80 80 80 80 00", Kind::I64, std::numeric_limits<std::int64_t>::min()},
        {"bf ff ff ff ff ff ff ff ff", Kind::I64, std::numeric_limits<std::int64_t>::max()},
        {"7f", Kind::I64, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_hex(encode(c.kind, c.value, c.uvalue)), to_hex(from_hex(c.hex))) << c.hex;
        const auto bytes = from_hex(c.hex);
        Reader r(bytes);
        switch (c.kind) {
            case Kind::U32: EXPECT_EQ(r.vlq32(), std::uint32_t(c.value)) << c.hex; break;
            case Kind::U64: EXPECT_EQ(r.vlq64(), c.uvalue ? c.uvalue : std::uint64_t(c.value)) << c.hex; break;
            case Kind::I32: EXPECT_EQ(r.svlq32(), std::int32_t(c.value)) << c.hex; break;
            case Kind::I64: EXPECT_EQ(r.svlq64(), c.value) << c.hex; break;
        }
        EXPECT_EQ(r.remaining(), 0u) << c.hex;
    }
}

TEST(PlusVlq, RefusesFormsTooLongOrCutShort) {
    const std::pair<std::string_view, Kind> bad[] = {
        {"90 80 80 80 00", Kind::U32},     // 33 bits
        {"80 80 80 80 80 00", Kind::U32},  // six octets
        {"82", Kind::U32},                 // "more follows", then nothing
        {"", Kind::U64},
        {"c0 80 80 80 00", Kind::I32},     // below INT32_MIN
        {"81", Kind::I64},
    };
    for (const auto& [hex, kind] : bad) {
        const auto bytes = from_hex(hex);
        Reader r(bytes);
        bool got = true;
        switch (kind) {
            case Kind::U32: got = r.vlq32().has_value(); break;
            case Kind::U64: got = r.vlq64().has_value(); break;
            case Kind::I32: got = r.svlq32().has_value(); break;
            case Kind::I64: got = r.svlq64().has_value(); break;
        }
        EXPECT_FALSE(got) << hex;
        EXPECT_EQ(r.position(), 0u) << hex;
    }
}

PValue decode(std::string_view hex) {
    const auto bytes = from_hex(hex);
    Reader r(bytes);
    auto v = read_pvalue(r);
    EXPECT_TRUE(v) << hex << ": " << (v ? "" : v.error().text);
    EXPECT_EQ(r.remaining(), 0u) << hex;
    return v ? *v : PValue{};
}

TEST(PlusPValue, ValuesAsCpusSendThemComeBackByteForByte) {
    struct Case {
        std::string_view name;
        std::string hex;
        PValue value;
    };
    // A String read whole: USInt[max + 2] of max, length and the characters.
    std::string string_hex = "10 02 82 00 fe 01 4d";
    for (int i = 0; i < 253; ++i) string_hex += " 00";
    std::vector<Scalar> string_bytes(256, Scalar{std::uint64_t(0)});
    string_bytes[0] = std::uint64_t(254);
    string_bytes[1] = std::uint64_t(1);
    string_bytes[2] = std::uint64_t('M');
    const PValue string_value = PValue::array(PType::USInt, string_bytes);
    auto marked = [](PValue v) {
        v.flags |= kReplyMark;
        return v;
    };
    const Case cases[] = {
        {"Bool", "80 01 00", marked(PValue::scalar(PType::Bool, false))},
        {"Int", "80 07 00 00", marked(PValue::scalar(PType::Int, std::int64_t(0)))},
        {"Real", "80 0e 00 00 00 00", marked(PValue::scalar(PType::Real, 0.0f))},
        {"Word", "80 0b 00 00", marked(PValue::scalar(PType::Word, std::uint64_t(0)))},
        {"DTL year", "80 03 07 b2", marked(PValue::scalar(PType::UInt, std::uint64_t(1970)))},
        {"DInt -1", "00 08 7f", PValue::scalar(PType::DInt, std::int64_t(-1))},
        {"DInt 165", "00 08 81 25", PValue::scalar(PType::DInt, std::int64_t(165))},
        {"Timespan", "00 11 80 c7 c3 a3 00", PValue::scalar(PType::Timespan, std::int64_t(150'000'000))},
        {"Blob", "00 14 00 04 74 65 73 74", PValue::scalar(PType::Blob, Blob{0, {}, {'t', 'e', 's', 't'}})},
        {"RID", "00 12 00 2d c6 d2", PValue::scalar(PType::RID, std::uint64_t(0x2DC6D2))},
        {"WString", "00 15 05 32 3b 37 39 33", PValue::scalar(PType::WString, std::string("2;793"))},
        {"String as USInt[256]", string_hex, string_value},
        {"Struct with DInt members",
         "00 17 00 00 0e 79 9c 74 00 08 03 9c 70 00 08 01 9c 71 00 08 02 9c 72 00 08 00 00",
         PValue::structure(3705, {{3700, PValue::scalar(PType::DInt, std::int64_t(3))},
                                  {3696, PValue::scalar(PType::DInt, std::int64_t(1))},
                                  {3697, PValue::scalar(PType::DInt, std::int64_t(2))},
                                  {3698, PValue::scalar(PType::DInt, std::int64_t(0))}})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode(c.hex), c.value) << c.name;
        Writer w;
        ASSERT_TRUE(write_pvalue(w, c.value)) << c.name;
        EXPECT_EQ(to_hex(w.take()), to_hex(from_hex(c.hex))) << c.name;
    }
}

TEST(PlusPValue, ElementaryFormsRoundTrip) {
    const PValue values[] = {
        PValue::scalar(PType::USInt, std::uint64_t(255)),  PValue::scalar(PType::SInt, std::int64_t(-128)),
        PValue::scalar(PType::UInt, std::uint64_t(65535)), PValue::scalar(PType::UDInt, std::uint64_t(0xFFFFFFFF)),
        PValue::scalar(PType::ULInt, std::uint64_t(~0ull)), PValue::scalar(PType::LInt, std::int64_t(INT64_MIN)),
        PValue::scalar(PType::DWord, std::uint64_t(0xDEADBEEF)), PValue::scalar(PType::LWord, std::uint64_t(~0ull)),
        PValue::scalar(PType::LReal, -1.5), PValue::scalar(PType::Timestamp, std::uint64_t(0x00065B8BA19931A9)),
        PValue::array(PType::Int, {std::int64_t(-2), std::int64_t(2)}),
        PValue::scalar(PType::Null, std::uint64_t(0)),
    };
    for (auto v : values) {
        if (v.type == PType::Null) v.values.clear();
        Writer w;
        ASSERT_TRUE(write_pvalue(w, v));
        const auto bytes = w.take();
        Reader r(bytes);
        EXPECT_EQ(read_pvalue(r), v) << to_hex(bytes);
    }
    // A packed struct (a system type) keeps its raw bytes.
    PValue dtl = PValue::structure(0x02000043, {});
    dtl.packed = PackedStruct{0, 0, {0x07, 0xB2, 1, 1, 5, 0, 0, 0, 0, 0, 0, 0}};
    Writer w;
    ASSERT_TRUE(write_pvalue(w, dtl));
    const auto bytes = w.take();
    Reader r(bytes);
    EXPECT_EQ(read_pvalue(r), dtl);
}

TEST(PlusPValue, RefusesValuesItCannotCarryOrRead) {
    const PValue unwritable[] = {
        PValue::scalar(PType::USInt, std::uint64_t(256)),
        PValue::scalar(PType::Int, std::int64_t(40000)),
        PValue::scalar(PType::DInt, std::uint64_t(1)),   // wrong kind for a signed type
        PValue::scalar(PType::UDInt, std::uint64_t(1) << 32),
    };
    for (const auto& v : unwritable) {
        Writer w;
        const auto r = write_pvalue(w, v);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().fault, Fault::Invalid);
    }
    const std::string_view unreadable[] = {
        "00",                    // no type
        "00 07 00",              // Int cut short
        "10 02 8f ff ff ff 7f",  // an array of 2^32 elements in no bytes
        "00 15 05 41",           // a string shorter than its length
        "00 17 00 00 01 3a 82 3b 00 04",  // a struct without its end
        "00 30 00",              // an unknown type
        "10 17 00 00 00 01",     // an array of structs
    };
    for (auto hex : unreadable) {
        const auto bytes = from_hex(hex);
        Reader r(bytes);
        EXPECT_FALSE(read_pvalue(r)) << hex;
    }
    // Structs nested without end are cut off before the stack is.
    Bytes deep;
    for (int i = 0; i < 10000; ++i) deep.insert(deep.end(), {0x00, 0x17, 0x00, 0x00, 0x01, 0x3a, 0x01});
    Reader r(deep);
    EXPECT_FALSE(read_pvalue(r));
}

TEST(PlusFrame, LongPduSplitsOverFramesAndJoinsAgain) {
    Bytes data(0x3F0 + 0x3F1 + 0xD8);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::uint8_t(i * 7);
    const auto frames = frame_pdu(Version::V2, data, 0x3F1);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(to_hex(Bytes(frames[0].begin(), frames[0].begin() + 4)), "72 02 03 f1");
    EXPECT_EQ(to_hex(Bytes(frames[2].end() - 4, frames[2].end())), "72 02 00 00");

    // As data units, one frame each.
    PduAssembler units;
    std::optional<Pdu> pdu;
    for (const auto& f : frames) {
        auto frag = parse_fragment(f, FrameSource::Unit);
        ASSERT_TRUE(frag) << frag.error().text;
        auto got = units.add(*frag);
        ASSERT_TRUE(got);
        pdu = *got;
    }
    ASSERT_TRUE(pdu);
    EXPECT_EQ(pdu->data, data);

    // As a stream cut anywhere: each prefix asks for more until a frame is whole.
    Bytes stream;
    for (const auto& f : frames) stream.insert(stream.end(), f.begin(), f.end());
    PduAssembler joined;
    std::size_t at = 0;
    std::optional<Pdu> streamed;
    for (std::size_t have = 1; have <= stream.size(); ++have) {
        auto frag = parse_fragment(ByteSpan(stream).subspan(at, have - at), FrameSource::Stream);
        if (!frag) {
            ASSERT_EQ(frag.error().fault, Fault::NeedMore) << frag.error().text;
            continue;
        }
        at += frag->size;
        auto got = joined.add(*frag);
        ASSERT_TRUE(got);
        if (*got) streamed = *got;
    }
    EXPECT_EQ(at, stream.size());
    ASSERT_TRUE(streamed);
    EXPECT_EQ(streamed->data, data);
}

TEST(PlusFrame, RefusesWhatIsNotAFrame) {
    const std::string_view bad[] = {
        "73 02 00 01 00 72 02 00 00",  // not 0x72
        "72 07 00 01 00 72 07 00 00",  // unknown version
        "72 02 00 00 72 02 00 00",     // no data
        "72 02 00 05 01 02",           // shorter than it says
        "72 02 00 01 00 72 02 00 00 ff",  // bytes after the trailer
    };
    for (auto hex : bad) {
        const auto b = from_hex(hex);
        const auto f = parse_fragment(b, FrameSource::Unit);
        ASSERT_FALSE(f) << hex;
        EXPECT_EQ(f.error().fault, Fault::Malformed) << hex;
    }
    PduAssembler small(8);
    const auto big = frame_single(Version::V2, Bytes(9, 1));
    EXPECT_FALSE(small.add(*parse_fragment(big, FrameSource::Unit)));
    // A frame of another version in the middle of a PDU.
    PduAssembler mixed;
    const auto first = frame_pdu(Version::V2, Bytes(4, 1), 2)[0];
    ASSERT_TRUE(mixed.add(*parse_fragment(first, FrameSource::Unit)));
    EXPECT_FALSE(mixed.add(*parse_fragment(frame_single(Version::V1, Bytes(2, 1)), FrameSource::Unit)));
}

}  // namespace
