/*
 * Builds and reads status list PDUs for both ends, and turns returned lists into plain structs. A
 * response passes through parse_szl_response first, which cuts out its data area; the decoders
 * after it work on list bytes alone and look at no PDU header. When a CPU info or diagnostic list
 * ends in the middle of an entry, that entry is dropped and the earlier ones are kept.
 */
#include "szl.hpp"

#include "utf8.hpp"

namespace ostra::s7::wire {

using protocol::fail;

Bytes build_szl_request(std::uint16_t pdu_ref, std::uint16_t szl_id, std::uint16_t index) {
    ByteWriter w;
    // 0x000B counts the eleven parameter bytes written by the next statement. With the ten header
    // bytes before them, the id lands at offset 15 and the index at 17, where parse_szl_request
    // reads them.
    w.u8(kS7ProtocolId).u8(kS7UserData).u16(0x0012).u16(pdu_ref).u16(0x000B).u16(0);
    w.u8(0x00).u8(0x01).u8(0x12).u8(0x04).u8(0x01).u16(szl_id).u16(index).u16(0);
    return w.take();
}

std::optional<SzlQuery> parse_szl_request(ByteSpan pdu) {
    if (pdu.size() < 21 || pdu[0] != kS7ProtocolId || pdu[1] != kS7UserData) return std::nullopt;
    if (pdu[10] != 0x00 || pdu[11] != 0x01 || pdu[12] != 0x12) return std::nullopt;
    return SzlQuery{be16(pdu, 15), be16(pdu, 17)};
}

Result<Bytes> parse_szl_response(ByteSpan pdu) {
    auto failed = [](std::string t) { return fail(ProtocolError::read_failed(std::move(t))); };
    if (pdu.size() <= 11) return failed("SZL response too short");
    if (pdu[0] != kS7ProtocolId) return failed("Invalid S7 protocol ID: " + hex2(pdu[0]));
    const auto err = be16(pdu, 10);
    if (err != 0) return failed("SZL error: " + hex4(err));
    // With a parameter length of 12 and a data length of 8, the data is bytes 24 to 31, so the PDU
    // must hold at least 32.
    const std::size_t start = 12 + std::size_t(be16(pdu, 6));
    const std::size_t len = be16(pdu, 8);
    if (pdu.size() < start + len) return failed("SZL response data area too short");
    return Bytes(pdu.begin() + start, pdu.begin() + start + len);
}

namespace {
std::string clean_text(ByteSpan raw) {
    // Trailing NULs go before the spaces, because text padded with spaces and then NULs would
    // otherwise keep its spaces.
    auto s = utf8::decode_lossy(raw);
    while (!s.empty() && s.back() == '\0') s.pop_back();
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    std::size_t b = 0, e = s.size();
    while (b < e && space(s[b])) ++b;
    while (e > b && space(s[e - 1])) --e;
    return s.substr(b, e - b);
}
}  // namespace

Result<CpuInfo> parse_cpu_info(ByteSpan data) {
    if (data.size() < 4) return fail(ProtocolError::read_failed("CPU info data too short"));
    CpuInfo info;
    std::size_t pos = data[0] == 0xFF ? 4 : 0;
    // Each entry is tag, length, text: 01 03 41 42 43 sets module_type to "ABC" and advances five
    // bytes. A repeated tag overwrites the earlier text.
    while (pos + 2 <= data.size()) {
        const std::uint8_t tag = data[pos];
        const std::size_t n = data[pos + 1];
        if (pos + 2 + n > data.size()) break;
        auto text = clean_text(data.subspan(pos + 2, n));
        switch (tag) {
            case 1: info.module_type = std::move(text); break;
            case 5: info.serial_number = std::move(text); break;
            case 6: info.as_name = std::move(text); break;
            case 7: info.module_name = std::move(text); break;
            case 8: info.firmware_version = std::move(text); break;
            default: break;
        }
        pos += n + 2;
    }
    return info;
}

PlcMode parse_plc_mode(ByteSpan data) {
    for (auto b : data) {
        if (b == 0x08) return {"RUN"};
        if (b == 0x04) return {"STOP"};
        if (b == 0x00) return {"STARTUP"};
    }
    return {"UNKNOWN"};
}

DiagBuffer parse_diag_buffer(ByteSpan data) {
    DiagBuffer out;
    if (data.size() < 6) return out;
    out.entry_count = be16(data, 4);
    const std::size_t wanted = std::min<std::size_t>(out.entry_count, 50);
    // Entries are 12 bytes apart and need 10 of them, so 28 bytes hold two. entry_count keeps the
    // reported number even when fewer are decoded.
    for (std::size_t i = 0; out.entries.size() < wanted && 16 + 12 * i <= data.size(); ++i) {
        DiagEntry e;
        e.event_number = be16(data, 6 + 12 * i);
        static constexpr const char* kSeparators[] = {"-", "-", " ", ":", ":", ".", "", ""};
        std::string ts = "20";
        // The hex digits are used as decimal ones: 24 03 05 13 07 09 12 34 becomes "2024-03-05
        // 13:07:09.1234".
        for (std::size_t k = 0; k < 8; ++k) ts += hex2(data[8 + 12 * i + k]).substr(2) + kSeparators[k];
        e.timestamp = std::move(ts);
        e.event_text = "Event " + hex4(e.event_number);
        out.entries.push_back(std::move(e));
    }
    return out;
}

}  // namespace ostra::s7::wire
