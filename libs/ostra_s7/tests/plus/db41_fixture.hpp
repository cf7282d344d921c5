#pragma once
// The type-info reply of a real S7-1500 (FW V2.9) data block, DB41, and the
// engineering tool's table of its members. The reply's body is laid out here
// field by field from the published decode: its opening bytes, the block sizes of
// its lists and the first member's bytes are quoted as captured; the members'
// ids, CRCs, types and offsets are the captured values. The type object's
// attribute values other than its size are not in the decode and are filled in.
#include <cstdint>
#include <string_view>
#include <vector>

#include "ostra/s7/plus/codec.hpp"

namespace db41 {

struct Row {
    std::string_view name;
    std::uint32_t lid, crc;
    std::uint8_t soft_type;
    std::uint32_t offset;
    std::uint8_t layout;  // 8 Std, 9 String, 10 Array1Dim, 11 ArrayMDim, 12 Struct
    std::uint16_t string_length = 0, string_size = 0;
    std::int32_t lower = 0;
    std::uint32_t count = 0;
    std::vector<std::uint32_t> dims = {};  // fastest first
    std::uint32_t struct_rid = 0;
};

inline const std::vector<Row>& rows() {
    static const std::vector<Row> r = {
        {"vBool", 0x09, 0x94E3C168, 1, 0, 8},      {"vByte", 0x0A, 0x5C7669D1, 2, 1, 8},
        {"vWord", 0x0B, 0x58233DD9, 4, 2, 8},      {"vDWord", 0x0C, 0x8596AB46, 6, 4, 8},
        {"vLWord", 0x0D, 0x067F8560, 51, 8, 8},    {"vSInt", 0x0E, 0x2572DF44, 55, 16, 8},
        {"vUSInt", 0x0F, 0x027958EC, 52, 17, 8},   {"vInt", 0x10, 0xF9B4C42E, 5, 18, 8},
        {"vUInt", 0x11, 0x2E28262B, 53, 20, 8},    {"vDInt", 0x12, 0x9D915D5E, 7, 22, 8},
        {"vUDInt", 0x13, 0x633B9628, 54, 26, 8},   {"vLInt", 0x14, 0xA0E94D14, 50, 30, 8},
        {"vULInt", 0x15, 0x87E2CABC, 49, 38, 8},   {"vReal", 0x16, 0xF4EC81BE, 8, 46, 8},
        {"vLReal", 0x17, 0x0FD7E19F, 48, 50, 8},   {"vS5Time", 0x18, 0xB388F71A, 12, 58, 8},
        {"vTime", 0x19, 0x0FC9F66C, 11, 60, 8},    {"vLTime", 0x1A, 0x8E077106, 64, 64, 8},
        {"vDate", 0x1B, 0xB9CA7605, 9, 72, 8},     {"vTod", 0x1C, 0x540DEEDF, 10, 74, 8},
        {"vLTod", 0x1D, 0xD2C25836, 65, 78, 8},    {"vDt", 0x1E, 0x1E687483, 14, 86, 8},
        {"vLdt", 0x1F, 0x9A3AC3BA, 66, 94, 8},
        {"vDtl", 0x20, 0x116B1C55, 67, 102, 12, 0, 0, 0, 0, {}, 0x02000043},
        {"vChar", 0x21, 0x3D30E857, 3, 114, 8},    {"vWChar", 0x22, 0x44C31814, 61, 116, 8},
        {"vString", 0x23, 0xFA425A47, 19, 118, 9, 254, 256},
        {"vString10", 0x24, 0x4187C397, 19, 374, 9, 10, 12},
        {"vWString", 0x25, 0xE4FD96EE, 62, 386, 9, 254, 256},
        {"vWString10", 0x26, 0x5FCD79AC, 62, 898, 9, 10, 12},
        {"vStruct", 0x27, 0xB8CA0C4D, 17, 922, 12, 0, 0, 0, 0, {}, 0x92010029},
        {"aBool", 0x28, 0xF0B45073, 1, 926, 10, 0, 0, 0, 10},
        {"aInt", 0x29, 0x7D745BE7, 5, 928, 10, 0, 0, -2, 5},
        {"aInt2d", 0x2A, 0xB3E96019, 5, 938, 11, 0, 0, 0, 6, {3, 2}},
        {"aString", 0x2B, 0x0BF6CF03, 19, 950, 10, 8, 10, 0, 2},
        {"aBool2d", 0x2C, 0x2299ED2D, 1, 970, 11, 0, 0, 0, 15, {5, 3}},
        {"aAfter2d", 0x2D, 0x0BEF7B46, 5, 974, 8},
    };
    return r;
}

// One member in the list's form: little-endian fixed fields, the flags word big-endian.
inline void put_member(ostra::s7::plus::Writer& w, const Row& r) {
    w.le32(r.lid).le32(r.crc).u8(r.soft_type).be16(std::uint16_t(r.layout << 12 | 0xAC0)).u8(0x08);
    if (r.layout == 8) {
        w.le16(std::uint16_t(r.offset)).le16(std::uint16_t(r.offset));
        return;
    }
    w.le16(r.string_length).le16(r.string_size).le32(r.offset).le32(r.offset);
    if (r.layout == 10 || r.layout == 11) w.le32(std::uint32_t(r.lower)).le32(r.count);
    if (r.layout == 11) {
        for (int i = 0; i < 6; ++i) w.le32(0);
        for (int i = 0; i < 6; ++i) w.le32(i < int(r.dims.size()) ? r.dims[i] : 0);
    }
    if (r.layout == 12) {
        w.le32(r.struct_rid);
        for (int i = 0; i < 4; ++i) w.le32(0);
    }
}

// The list blocks as captured: 14, 12, 7 and 4 members (0xE4, 0xDC, 0xCC, 0xD0 bytes).
inline ostra::s7::plus::Bytes reply_data() {
    using namespace ostra::s7::plus;
    Writer w;
    w.u8(0x32).be16(0).be16(0x04BB).be16(0).be16(1).u8(0x34);  // synthetic header
    w.u8(0).be32(201).u8(12);                                   // ReturnValue 0, explore id 201, integrity 12
    w.u8(0xA1).be32(537).vlq32(534).vlq32(0x30).vlq32(0);       // the container
    w.u8(0xA1).be32(0x92000029).vlq32(511).vlq32(0x20).vlq32(0);  // DB41's type object
    auto attr_udint = [&](std::uint32_t id, std::uint32_t v) { w.u8(0xA3).vlq32(id).u8(0).u8(0x04).vlq32(v); };
    attr_udint(392, 0x80000003);
    attr_udint(404, 0);
    w.u8(0xA3).vlq32(529).u8(0).u8(0x10).be64(0);
    attr_udint(1502, 976);
    attr_udint(1503, 1);
    w.u8(0xA3).vlq32(611).u8(0x10).u8(0x04).u8(3).vlq32(976).vlq32(0).vlq32(4);
    attr_udint(412, 1);
    attr_udint(413, 0);
    w.u8(0xAB);
    const int split[] = {14, 12, 7, 4};
    std::size_t at = 0;
    for (int b = 0; b < 4; ++b) {
        const std::size_t len_at = w.size();
        w.be16(0);
        if (b == 0) w.le32(0x80000002);
        for (int i = 0; i < split[b]; ++i) put_member(w, rows()[at++]);
        w.patch_be16(len_at, std::uint16_t(w.size() - len_at - 2));
    }
    w.be16(0);
    w.u8(0xAC);
    const std::size_t names_at = w.size();
    w.be16(0);
    for (const auto& r : rows()) w.u8(std::uint8_t(r.name.size())).text(r.name).u8(0);
    w.patch_be16(names_at, std::uint16_t(w.size() - names_at - 2));
    w.be16(0);
    w.u8(0xA2).u8(0xA2).zeros(4);
    return w.take();
}

// The tool's table: element, then its access id below the DB.
struct Access {
    std::string_view element, id;
};
inline const std::vector<Access>& tool_table() {
    static const std::vector<Access> t = {
        {"aBool[0]", "28.0"}, {"aBool[1]", "28.1"}, {"aBool[2]", "28.2"}, {"aBool[3]", "28.3"}, {"aBool[4]", "28.4"},
        {"aBool[5]", "28.5"}, {"aBool[6]", "28.6"}, {"aBool[7]", "28.7"}, {"aBool[8]", "28.8"}, {"aBool[9]", "28.9"},
        {"aInt[-2]", "29.0"}, {"aInt2d[0,0]", "2A.0"}, {"aString[0]", "2B.0"},
        {"aBool2d[0,0]", "2C.0"}, {"aBool2d[0,1]", "2C.1"}, {"aBool2d[0,2]", "2C.2"}, {"aBool2d[0,3]", "2C.3"},
        {"aBool2d[0,4]", "2C.4"}, {"aBool2d[1,0]", "2C.8"}, {"aBool2d[1,1]", "2C.9"}, {"aBool2d[1,2]", "2C.A"},
        {"aBool2d[1,3]", "2C.B"}, {"aBool2d[1,4]", "2C.C"}, {"aBool2d[2,0]", "2C.10"}, {"aBool2d[2,1]", "2C.11"},
        {"aBool2d[2,2]", "2C.12"}, {"aBool2d[2,3]", "2C.13"}, {"aBool2d[2,4]", "2C.14"}, {"aAfter2d", "2D"},
    };
    return t;
}

}  // namespace db41
