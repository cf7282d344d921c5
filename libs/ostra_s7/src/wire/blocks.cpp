/*
 * Builds complete job PDUs that list, upload or delete blocks, and reads the answers to them. Each
 * builder writes the job header first, with a parameter length that must match the bytes appended
 * after it. The parsers check the length, then the error word at bytes 10-11, and only then look
 * at data, which starts after the 12-byte answer header and the parameters. Block addresses are
 * written and read as the same eight-character text.
 */
#include "wire/blocks.hpp"

#include <cstdio>

namespace ostra::s7::wire {

using protocol::fail;

// The number is padded to five digits, so number 1 ends in "00001"; parse_block_address counts on
// this fixed width.
std::string block_address(BlockType type, std::uint16_t number) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%05u", unsigned(number));
    return "_" + std::string(type.address_code()) + digits;
}

std::optional<std::pair<BlockType, std::uint16_t>> parse_block_address(std::string_view text) {
    if (text.size() != 8 || text[0] != '_') return std::nullopt;
    // The walk covers the type values from 0 up to SFB, so a type numbered above SFB would not be
    // recognised here.
    for (std::uint8_t t = 0; t <= BlockType::SFB; ++t) {
        BlockType type(static_cast<BlockType::Value>(t));
        if (text.substr(1, 2) != type.address_code()) continue;
        unsigned n = 0;
        for (char c : text.substr(3)) {
            if (c < '0' || c > '9') return std::nullopt;
            n = n * 10 + unsigned(c - '0');
        }
        // Five digits can reach 99999, so this must be checked before the cast: 65536 would
        // otherwise turn into block 0.
        if (n > 65535) return std::nullopt;
        return std::pair{type, static_cast<std::uint16_t>(n)};
    }
    return std::nullopt;
}

std::string block_group_name(std::uint8_t code) {
    switch (code) {
        case 0x38: return "OB/FB/FC";
        case 0x41: return "DB";
        case 0x42: return "SDB";
        case 0x44: return "SFC";
        case 0x45: return "SFB";
        default: return "Unknown";
    }
}

Bytes build_block_list_request(std::uint16_t pdu_ref) {
    ByteWriter w;
    // 19 is the function byte, 6 zeros, the 01 and 11 zeros; it must change along with the line
    // below.
    put_job_header(w, pdu_ref, 19, 0);
    w.u8(kFnBlockList).zeros(6).u8(0x01).zeros(11);
    return w.take();
}

namespace {
Bytes block_request(std::uint8_t fn, std::uint16_t pdu_ref, BlockType type, std::uint16_t number) {
    const auto addr = block_address(type, number);
    ByteWriter w;
    // The 8 counts the function, four zeros, the 16-bit field and the length byte. With an
    // eight-character address the parameters take 16 bytes.
    put_job_header(w, pdu_ref, static_cast<std::uint16_t>(8 + addr.size()), 0);
    w.u8(fn).zeros(4).u16(0x0001).u8(static_cast<std::uint8_t>(addr.size())).text(addr);
    return w.take();
}
}  // namespace

Bytes build_upload_request(std::uint16_t pdu_ref, BlockType type, std::uint16_t number) {
    return block_request(kFnUpload, pdu_ref, type, number);
}
Bytes build_delete_request(std::uint16_t pdu_ref, BlockType type, std::uint16_t number) {
    return block_request(kFnDeleteBlock, pdu_ref, type, number);
}

Result<std::vector<BlockListEntry>> parse_block_list_response(ByteSpan pdu) {
    auto failed = [](std::string t) { return fail(ProtocolError::protocol(std::move(t))); };
    if (pdu.size() < 12) return failed("Block list response too short");
    if (pdu[0] != kS7ProtocolId) return failed("Invalid S7 protocol ID: " + hex2(pdu[0]));
    const auto err = be16(pdu, 10);
    if (err != 0) return fail(plc_refusal(err));
    std::vector<BlockListEntry> out;
    const std::size_t start = 12 + std::size_t(be16(pdu, 6));
    const std::size_t d = be16(pdu, 8);
    // Absent or incomplete data gives an empty list here, not an error.
    if (d < 4 || pdu.size() < start + d) return out;
    auto data = pdu.subspan(start, d);
    // A leading 0xFF marks a four-byte item head, which is skipped; otherwise the groups start at
    // once.
    std::size_t i = data[0] == 0xFF ? 4 : 0;
    while (i + 2 <= d) {
        const auto name = block_group_name(data[i]);
        // A group is a code, a count and that many 16-bit numbers: 41 02 00 01 00 0A lists DB 1
        // and DB 10.
        const std::size_t k = data[i + 1];
        std::size_t j = i + 2;
        for (std::size_t n = 0; n < k; ++n) {
            // If the count promises more than the data holds, the whole numbers already read are
            // kept, and the outer loop then ends as well.
            if (j + 2 > d) break;
            out.push_back({name, be16(data, j), 0, {}});
            j += 2;
        }
        i = j;
    }
    return out;
}

Result<Bytes> parse_upload_response(ByteSpan pdu) {
    auto failed = [](std::string t) { return fail(ProtocolError::protocol(std::move(t))); };
    if (pdu.size() <= 11) return failed("Upload response too short");
    if (pdu[0] != kS7ProtocolId) return failed("Invalid S7 protocol ID: " + hex2(pdu[0]));
    const auto err = be16(pdu, 10);
    if (err != 0) return fail(plc_refusal(err));
    const std::size_t start = 12 + std::size_t(be16(pdu, 6));
    const std::size_t d = be16(pdu, 8);
    if (pdu.size() < start + d) return failed("Upload response data area too short");
    // Fewer than four bytes cannot hold an item head and count as an empty block. This also keeps
    // the cut of four bytes below within the data.
    if (d <= 3) return Bytes{};
    auto data = pdu.subspan(start, d);
    if (data[0] == 0xFF) data = data.subspan(4);
    return Bytes(data.begin(), data.end());
}

Result<void> parse_delete_response(ByteSpan pdu) {
    auto failed = [](std::string t) { return fail(ProtocolError::protocol(std::move(t))); };
    if (pdu.size() < 12) return failed("Delete response too short");
    const auto err = be16(pdu, 10);
    if (err != 0) return fail(plc_refusal(err));
    return {};
}

}  // namespace ostra::s7::wire
