#include "wire/szl.hpp"

#include <algorithm>
#include <cstdio>

#include "values/diag_events.hpp"
#include "ostra/s7/utf8.hpp"

namespace ostra::s7::wire {

using protocol::fail;

namespace {

constexpr std::size_t kComponentRecordSize = 34;  // index + 32 characters
constexpr std::size_t kModuleRecordSize = 28;     // index + 20 characters + three words
constexpr std::size_t kProtectionRecordSize = 40;
constexpr std::size_t kCommCapsRecordSize = 40;

// Cuts the field at its first NUL, decodes what is left and trims white space at both ends, so
// NUL-padded and space-padded fields give the same text.
std::string clean_text(ByteSpan raw) {
    const auto nul = std::find(raw.begin(), raw.end(), std::uint8_t(0));
    auto s = utf8::decode_lossy(raw.first(std::size_t(nul - raw.begin())));
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    std::size_t b = 0, e = s.size();
    while (b < e && space(s[b])) ++b;
    while (e > b && space(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// Calls f(record) for every whole record.
template <class F>
void each_record(const SzlList& l, F f) {
    // A zero length would never advance the loop below.
    if (l.record_length == 0) return;
    const ByteSpan all(l.records);
    // A tail shorter than a record is passed over: 70 bytes with a record length of 34 give two
    // calls and leave 2 bytes unread.
    for (std::size_t at = 0; at + l.record_length <= all.size(); at += l.record_length) f(all.subspan(at, l.record_length));
}

// Writes exactly field bytes, cutting or filling the text, so that whatever follows in the record
// keeps its offset.
void put_text(ByteWriter& w, std::string_view text, std::size_t field, std::uint8_t fill) {
    const auto n = std::min(text.size(), field);
    w.text(text.substr(0, n));
    for (std::size_t i = n; i < field; ++i) w.u8(fill);
}
}  // namespace

Bytes build_szl_request(std::uint16_t pdu_ref, std::uint16_t szl_id, std::uint16_t index) {
    const std::uint8_t payload[] = {std::uint8_t(szl_id >> 8), std::uint8_t(szl_id), std::uint8_t(index >> 8),
                                    std::uint8_t(index)};
    return build_user_data(pdu_ref, ud_request(UdGroup::Szl, kSubSzlRead), UdData{kUdRcOk, kTsOctetString, payload});
}

// Has to be given the parameter of the latest answer, because its sequence number and data-unit
// reference are what the request quotes.
Bytes build_szl_follow_up(std::uint16_t pdu_ref, const UdParam& answer) {
    return build_user_data(pdu_ref, ud_follow_up(answer), ud_no_data());
}

Result<SzlPart> parse_szl_answer(ByteSpan pdu) {
    auto a = parse_user_data_answer(pdu);
    if (!a) return fail(a.error());
    // Tested before the group, so a refusal is reported with its own reason and not as a
    // mismatched answer.
    if (user_data_refused(*a)) return fail(user_data_refusal(*a));
    if (a->param.group != UdGroup::Szl)
        return fail(ProtocolError::protocol("status-list answer belongs to another function group"));
    // The payload is a view into pdu; add it to the assembler before that buffer is reused or
    // freed.
    return SzlPart{a->param, a->data.payload};
}

// Parts must be added in the order they arrive, since only the first is read as carrying the list
// head and the bytes are simply appended. A record may be split between two parts; it becomes
// whole again here.
Result<void> SzlAssembler::add(ByteSpan payload) {
    if (!have_head_) {
        if (payload.size() < kSzlHeadSize) return fail(ProtocolError::protocol("status-list answer without a list header"));
        list_.id = be16(payload, 0);
        list_.index = be16(payload, 2);
        list_.record_length = be16(payload, 4);
        list_.record_count = be16(payload, 6);
        have_head_ = true;
        payload = payload.subspan(kSzlHeadSize);
    }
    list_.records.insert(list_.records.end(), payload.begin(), payload.end());
    return {};
}

// Ends the assembly and moves the list out, so the assembler is not to be used afterwards. The
// record count stays as the head announced it, even if fewer records arrived.
SzlList SzlAssembler::finish() && {
    // Without a record length the bytes cannot be divided into records, and the division below
    // would be by zero.
    if (list_.record_length == 0) list_.records.clear();
    else list_.records.resize(list_.records.size() / list_.record_length * list_.record_length);
    return std::move(list_);
}

std::optional<SzlQuery> parse_szl_query(ByteSpan payload) {
    if (payload.size() < 4) return std::nullopt;
    return SzlQuery{be16(payload, 0), be16(payload, 2)};
}

// Fills the info from two lists, either of which may be empty; fields without a matching record
// keep their defaults. If an index occurs twice, the later record wins.
CpuInfo decode_cpu_info(const SzlList& component, const SzlList& module) {
    CpuInfo info;
    each_record(component, [&](ByteSpan r) {
        if (r.size() < 2) return;
        auto text = clean_text(r.subspan(2));
        switch (be16(r, 0)) {
            case 1: info.as_name = std::move(text); break;
            case 2: info.module_name = std::move(text); break;
            case 3: info.plant_id = std::move(text); break;
            case 4: info.copyright = std::move(text); break;
            case 5: info.serial_number = std::move(text); break;
            case 7: info.module_type = std::move(text); break;
            case 8: info.memory_card_serial = std::move(text); break;
            default: break;
        }
    });
    each_record(module, [&](ByteSpan r) {
        if (r.size() < kModuleRecordSize) return;
        const auto index = be16(r, 0);
        if (index == 1) info.order_number = clean_text(r.subspan(2, 20));
        // The version is three binary bytes behind a 'V' marker: 'V' 3 2 6 becomes "V3.2.6". The
        // longest result, "V255.255.255", fits the buffer with its terminator.
        if (index == 7 && r[24] == 'V') {
            char buf[16];
            std::snprintf(buf, sizeof buf, "V%u.%u.%u", unsigned(r[25]), unsigned(r[26]), unsigned(r[27]));
            info.firmware_version = buf;
        }
    });
    return info;
}

// The first record with a known mode code decides; records with unknown codes are passed over, and
// if none is known the result is "UNKNOWN".
PlcMode decode_plc_mode(const SzlList& l) {
    std::string mode = "UNKNOWN";
    each_record(l, [&](ByteSpan r) {
        // Four bytes are the least that reach the mode byte at offset 3.
        if (r.size() < 4 || mode != "UNKNOWN") return;
        // The low half of the mode byte is the current mode; the high half may name the previous one.
        switch (r[3] & 0x0F) {
            case 0x08: case 0x09: mode = "RUN"; break;
            case 0x01: case 0x02: case 0x03: case 0x04: mode = "STOP"; break;
            case 0x05: case 0x06: case 0x07: mode = "STARTUP"; break;
            default: break;
        }
    });
    return {mode};
}

DiagBuffer decode_diag_buffer(const SzlList& l) {
    DiagBuffer out;
    // Taken from the list head, so it can differ from the number of entries decoded below.
    out.entry_count = l.record_count;
    each_record(l, [&](ByteSpan r) {
        if (r.size() < kDiagRecordSize) return;
        DiagEntry e;
        e.event_number = be16(r, 0);
        e.priority = r[2];
        e.ob_number = r[3];
        e.data_id = be16(r, 4);
        char info[16];
        // One word and one double word as fixed-width hex, 13 characters in all; put_diag_record
        // parses exactly this form back.
        std::snprintf(info, sizeof info, "%04X %08X", unsigned(be16(r, 6)), unsigned(be32(r, 8)));
        e.additional_info = info;
        // An invalid date leaves the timestamp at its default but keeps the entry.
        if (auto t = decode_bcd_date_time(r.subspan(12).first<kBcdDateTimeSize>())) e.timestamp = t->iso_text();
        e.event_text = diag_event_text(e.event_number);
        out.entries.push_back(std::move(e));
    });
    return out;
}

// Reads only records whose index is 4 and needs just their first 12 bytes, whatever the record
// length. With no such record, the levels stay 0 and both switches "UNKNOWN".
ProtectionInfo decode_protection(const SzlList& l) {
    ProtectionInfo p{0, 0, 0, "UNKNOWN", "UNKNOWN"};
    each_record(l, [&](ByteSpan r) {
        if (r.size() < 12 || be16(r, 0) != 4) return;
        p.switch_level = be16(r, 2);
        p.parameter_level = be16(r, 4);
        p.effective_level = be16(r, 6);
        switch (be16(r, 8)) {
            case 1: p.mode_switch = "RUN"; break;
            case 2: p.mode_switch = "RUN-P"; break;
            case 3: p.mode_switch = "STOP"; break;
            case 4: p.mode_switch = "MRES"; break;
            default: p.mode_switch = "UNKNOWN"; break;
        }
        switch (be16(r, 10)) {
            case 1: p.startup_switch = "CRST"; break;
            case 2: p.startup_switch = "WRST"; break;
            default: p.startup_switch = "UNKNOWN"; break;
        }
    });
    return p;
}

// Uses the record with index 1, whose values end at byte 14; the two rates are 32-bit and the
// others 16-bit. Without it the result keeps its defaults.
CommCapabilities decode_comm_caps(const SzlList& l) {
    CommCapabilities c;
    each_record(l, [&](ByteSpan r) {
        if (r.size() < 14 || be16(r, 0) != 1) return;
        c.max_pdu = be16(r, 2);
        c.max_connections = be16(r, 4);
        c.mpi_rate = be32(r, 6);
        c.bus_rate = be32(r, 10);
    });
    return c;
}

// Writes the four words in the order SzlAssembler::add reads them. The caller must make length and
// count match the records it writes next.
void put_szl_head(ByteWriter& w, std::uint16_t id, std::uint16_t index, std::uint16_t record_length,
                  std::uint16_t record_count) {
    w.u16(id).u16(index).u16(record_length).u16(record_count);
}

// NUL filling ends the text for clean_text, and brings the record to 2 + 32 = 34 bytes.
void put_component_record(ByteWriter& w, std::uint16_t index, std::string_view text) {
    w.u16(index);
    put_text(w, text, kComponentRecordSize - 2, 0x00);
}

// Each index gives the same 28 bytes: 2 for the index, 20 for the order number, 2 for the class
// and 4 for the version or fixed words.
void put_module_record(ByteWriter& w, std::uint16_t index, std::string_view order_number, std::string_view version) {
    w.u16(index);
    put_text(w, order_number, 20, ' ');
    w.u16(0x00C0);  // module type class: CPU
    unsigned v[3] = {0, 0, 0};
    if (!version.empty() && (version[0] == 'V' || version[0] == 'v'))
        std::sscanf(std::string(version.substr(1)).c_str(), "%u.%u.%u", &v[0], &v[1], &v[2]);
    // The marker lands at offset 24, where decode_cpu_info looks for it.
    if (index == 7) w.u8('V').u8(std::uint8_t(v[0])).u8(std::uint8_t(v[1])).u8(std::uint8_t(v[2]));
    else w.u16(0x0001).u16(0x0000);
}

namespace {
// A time the BCD form cannot hold (a host clock past 2089) is sent as zeros, which no reader takes for a date.
void put_record_time(ByteWriter& w, const PlcDateTime& t) {
    const auto bcd = encode_bcd_date_time(t);
    if (!bcd) {
        w.zeros(kBcdDateTimeSize);
        return;
    }
    for (auto b : *bcd) w.u8(b);
}
}  // namespace

void put_mode_record(ByteWriter& w, std::uint8_t mode, std::uint8_t previous, const PlcDateTime& since) {
    w.u16(mode == kModeRun ? 0x4302 : 0x4304);  // the event that set this mode
    // The previous mode goes in the high half and the current one in the low half: STOP (4) to RUN
    // (8) gives 0x48, which decode_plc_mode reads as RUN.
    w.u8(0xFF).u8(std::uint8_t((previous & 0x0F) << 4 | (mode & 0x0F)));
    w.zeros(8);
    put_record_time(w, since);
}

void put_diag_record(ByteWriter& w, const DiagEntry& e) {
    w.u16(e.event_number).u8(e.priority).u8(e.ob_number).u16(e.data_id);
    unsigned info1 = 0, info2 = 0;
    char end = 0;
    // The extra %c catches trailing text: "4302 0000FF84" converts two fields and is accepted,
    // while anything after it makes three and both values become zero.
    if (std::sscanf(e.additional_info.c_str(), "%4x %8x%c", &info1, &info2, &end) != 2) info1 = info2 = 0;
    w.u16(std::uint16_t(info1)).u32(std::uint32_t(info2));
    if (auto t = parse_date_time(e.timestamp, 3)) put_record_time(w, *t);
    else w.zeros(kBcdDateTimeSize);
}

void put_protection_record(ByteWriter& w, const ProtectionInfo& p) {
    // Gives the name's position counted from 1, or 0 if it is not listed: "STOP" is third, so 3.
    // The order of the names must therefore match the case numbers in decode_protection.
    auto code = [](std::string_view s, std::initializer_list<std::string_view> names) {
        std::uint16_t i = 1;
        for (auto n : names) {
            if (s == n) return i;
            ++i;
        }
        return std::uint16_t(0);
    };
    w.u16(4).u16(p.switch_level).u16(p.parameter_level).u16(p.effective_level);
    w.u16(code(p.mode_switch, {"RUN", "RUN-P", "STOP", "MRES"}));
    w.u16(code(p.startup_switch, {"CRST", "WRST"}));
    // Six words are written above, so this fills the record to its full 40 bytes.
    w.zeros(kProtectionRecordSize - 12);
}

void put_comm_caps_record(ByteWriter& w, const CommCapabilities& c) {
    w.u16(1).u16(c.max_pdu).u16(c.max_connections).u32(c.mpi_rate).u32(c.bus_rate);
    // The values take 2 + 2 + 2 + 4 + 4 = 14 bytes; zeros fill the rest of the record.
    w.zeros(kCommCapsRecordSize - 14);
}

}  // namespace ostra::s7::wire
