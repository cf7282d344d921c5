/*
 * Converts the public S7 types to and from names, protocol codes, raw bytes and JSON. The
 * enum-like types look their values up in small tables indexed by the enum value, so table order
 * and enum order must change together. encode_value and decode_value are the two directions
 * between an S7Value and PLC bytes, and the to_json functions shape results for output, the list
 * versions calling the one for a single entry.
 */
#include "ostra/s7/types.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "bytes.hpp"
#include "utf8.hpp"

namespace ostra::s7 {

namespace {
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}
}  // namespace

// Only ASCII letters can lower-case into the accepted names, so ASCII folding
// gives the same answers as full Unicode lower-casing here.
std::optional<S7DataType> S7DataType::from_str_name(std::string_view text) {
    // Several names share a type, and signedness is lost: "int16" and "uint16" both give Word.
    // Names are stored in lower case because the input is folded before the comparison.
    static constexpr struct { std::string_view name; Value type; } kNames[] = {
        {"bool", Bool}, {"bit", Bool}, {"byte", Byte}, {"uint8", Byte},
        {"word", Word}, {"int16", Word}, {"uint16", Word},
        {"dword", DWord}, {"int32", DWord}, {"uint32", DWord},
        {"real", Real}, {"float", Real}, {"float32", Real},
        {"string", String}, {"str", String},
    };
    const auto lower = ascii_lower(text);
    for (const auto& n : kNames)
        if (n.name == lower) return S7DataType(n.type);
    return std::nullopt;
}

// Position is the enum value, so inserting or moving an enumerator means editing this table and
// the two below.
std::string_view S7DataType::name() const {
    static constexpr std::string_view kNames[] = {"Bool", "Byte", "Word", "DWord", "Real", "String"};
    return kNames[v_];
}
std::size_t S7DataType::element_size() const {
    // For String this is the size of one character, not of the whole text.
    static constexpr std::size_t kSizes[] = {1, 1, 2, 4, 4, 1};
    return kSizes[v_];
}
std::uint8_t S7DataType::transport_size() const {
    // String shares the code of Byte, since its content travels as plain bytes.
    static constexpr std::uint8_t kCodes[] = {0x01, 0x02, 0x04, 0x06, 0x08, 0x02};
    return kCodes[v_];
}

std::uint8_t area_code(S7Area area) {
    static constexpr std::uint8_t kCodes[] = {0x84, 0x81, 0x82, 0x83, 0x1D, 0x1C};
    return kCodes[static_cast<std::size_t>(area)];
}
std::optional<S7Area> area_from_code(std::uint8_t code) {
    // Searches through area_code so that the codes live in one table. The loop bound requires
    // Counter to stay the last enumerator.
    for (int i = 0; i <= static_cast<int>(S7Area::Counter); ++i)
        if (area_code(static_cast<S7Area>(i)) == code) return static_cast<S7Area>(i);
    return std::nullopt;
}

// Upper-casing: besides ASCII, U+017F (long s) upper-cases to 'S' and can
// therefore spell SDB, SFC or SFB.
std::optional<BlockType> BlockType::from_str_name(std::string_view text) {
    std::string upper;
    // Works on bytes: the pair C5 BF is U+017F in UTF-8 and becomes one 'S', with the extra ++i
    // stepping over its second byte. Other bytes are copied unchanged and then match no name.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= 'a' && c <= 'z') upper += char(c - 'a' + 'A');
        else if (static_cast<unsigned char>(c) == 0xC5 && i + 1 < text.size() &&
                 static_cast<unsigned char>(text[i + 1]) == 0xBF) {
            upper += 'S';
            ++i;
        } else upper += c;
    }
    static constexpr std::string_view kNames[] = {"OB", "FB", "FC", "DB", "SDB", "SFC", "SFB"};
    // The bound and the cast tie this list to the enum: index 3, "DB", becomes the enumerator with
    // value 3. name() repeats the list and must keep the same order.
    for (std::uint8_t i = 0; i < 7; ++i)
        if (kNames[i] == upper) return BlockType(static_cast<Value>(i));
    return std::nullopt;
}
std::string_view BlockType::name() const {
    static constexpr std::string_view kNames[] = {"OB", "FB", "FC", "DB", "SDB", "SFC", "SFB"};
    return kNames[v_];
}
std::string_view BlockType::address_code() const {
    static constexpr std::string_view kCodes[] = {"0A", "0E", "0C", "05", "03", "0D", "0F"};
    return kCodes[v_];
}

// Always "0x" and two upper-case digits, which lets callers drop the prefix with substr(2).
std::string hex2(std::uint8_t b) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", b);
    return buf;
}
std::string hex4(std::uint16_t w) {
    // "0xFFFF" takes six characters and a terminator, so eight bytes are enough.
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%04X", w);
    return buf;
}

std::string format_real(float f) {
    char buf[64];
    // Without a precision, to_chars gives the shortest text that reads back as the same float. It
    // writes no terminator, hence the length taken from r.ptr.
    auto r = std::to_chars(buf, buf + sizeof buf, f);
    return std::string(buf, r.ptr);
}

Json to_json_value(const S7Value& value) {
    return std::visit(
        [](const auto& p) -> Json {
            using T = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<T, float>) {
                // JSON has no NaN or infinity, so these become null. Widening a finite float
                // directly would show its rounding: 0.1f would print as 0.10000000149011612
                // instead of 0.1.
                if (!std::isfinite(p)) return nullptr;
                // The shortest float text, parsed as a double, prints back as that same text.
                return std::strtod(format_real(p).c_str(), nullptr);
            } else if constexpr (std::is_same_v<T, std::string>) {
                // The JSON library throws when it dumps a string that is not valid UTF-8.
                return Json(utf8::sanitize(p));
            } else {
                return Json(p);
            }
        },
        value.v);
}
Json to_json_value(const std::optional<S7Value>& value) {
    // A missing value becomes null, which is also what a non-finite Real gives, so the JSON alone
    // does not tell them apart.
    return value ? to_json_value(*value) : Json(nullptr);
}

std::vector<std::uint8_t> encode_value(const S7Value& value, std::uint8_t bit, std::uint8_t string_capacity) {
    wire::ByteWriter w;
    std::visit(
        [&](const auto& p) {
            using T = std::decay_t<decltype(p)>;
            // True at bit 3 gives 0x08 with the other bits 0; the result is a mask for that bit
            // and does not hold its neighbours' state.
            if constexpr (std::is_same_v<T, bool>) w.u8(p ? std::uint8_t(1u << (bit % 8)) : 0);
            else if constexpr (std::is_same_v<T, std::uint8_t>) w.u8(p);
            else if constexpr (std::is_same_v<T, std::uint16_t>) w.u16(p);
            else if constexpr (std::is_same_v<T, std::uint32_t>) w.u32(p);
            else if constexpr (std::is_same_v<T, float>) w.u32(std::bit_cast<std::uint32_t>(p));
            else {
                // An S7 string is capacity, current length, then text: "AB" with capacity 10
                // becomes 0A 02 41 42. The text must fit the capacity, as it is written in full.
                w.u8(string_capacity).u8(std::uint8_t(p.size())).text(p);
            }
        },
        value.v);
    return w.take();
}

// Too few bytes give false, 0 or an empty string instead of an error, so a caller that must tell
// these from real values has to check the length first.
S7Value decode_value(std::span<const std::uint8_t> b, S7DataType type, std::uint8_t bit) {
    switch (type) {
        case S7DataType::Bool: return S7Value::boolean(!b.empty() && ((b[0] >> (bit % 8)) & 1));
        case S7DataType::Byte: return S7Value::byte(b.empty() ? 0 : b[0]);
        case S7DataType::Word: return S7Value::word(b.size() < 2 ? 0 : wire::be16(b, 0));
        case S7DataType::DWord: return S7Value::dword(b.size() < 4 ? 0 : wire::be32(b, 0));
        case S7DataType::Real: return S7Value::real(b.size() < 4 ? 0.0f : std::bit_cast<float>(wire::be32(b, 0)));
        case S7DataType::String: {
            // The capacity in b[0] is ignored and b[1] sets the length: 0A 02 41 42 gives "AB",
            // while a length of 3 there would exceed the data and give "".
            if (b.size() < 2 || std::size_t(2 + b[1]) > b.size()) return S7Value::string("");
            return S7Value::string(utf8::decode_lossy(b.subspan(2, b[1])));
        }
    }
    return S7Value::byte(0);
}

// Strings are stored as they are and must already be valid UTF-8; those from parse_cpu_info are,
// because they went through decode_lossy.
Json to_json(const CpuInfo& c) {
    Json j = Json::object();
    j["module_type"] = c.module_type;
    j["serial_number"] = c.serial_number;
    j["as_name"] = c.as_name;
    j["module_name"] = c.module_name;
    j["firmware_version"] = c.firmware_version;
    j["order_number"] = c.order_number;
    j["plant_id"] = c.plant_id;
    j["copyright"] = c.copyright;
    j["memory_card_serial"] = c.memory_card_serial;
    return j;
}
Json to_json(const PlcMode& m) { return Json{{"mode", m.mode}}; }
Json to_json(const DiagEntry& e) {
    Json j = Json::object();
    j["event_number"] = e.event_number;
    j["timestamp"] = e.timestamp;
    j["event_text"] = e.event_text;
    j["priority"] = e.priority;
    j["ob_number"] = e.ob_number;
    j["data_id"] = e.data_id;
    j["additional_info"] = e.additional_info;
    return j;
}
Json to_json(const SzlList& l) {
    Json j = Json::object();
    j["id"] = l.id;
    j["index"] = l.index;
    j["record_length"] = l.record_length;
    j["record_count"] = l.record_count;
    std::string hex;
    // The records become one unbroken hex string: 0A FF is written "0AFF".
    for (auto b : l.records) hex += hex2(b).substr(2);
    j["records"] = hex;
    return j;
}
Json to_json(const ProtectionInfo& p) {
    Json j = Json::object();
    j["switch_level"] = p.switch_level;
    j["parameter_level"] = p.parameter_level;
    j["effective_level"] = p.effective_level;
    j["mode_switch"] = p.mode_switch;
    j["startup_switch"] = p.startup_switch;
    return j;
}
Json to_json(const CommCapabilities& c) {
    Json j = Json::object();
    j["max_pdu"] = c.max_pdu;
    j["max_connections"] = c.max_connections;
    j["mpi_rate"] = c.mpi_rate;
    j["bus_rate"] = c.bus_rate;
    return j;
}
Json to_json(const DiagBuffer& d) {
    Json j = Json::object();
    // Can be larger than the entries array, because parse_diag_buffer decodes at most 50.
    j["entry_count"] = d.entry_count;
    Json entries = Json::array();
    for (const auto& e : d.entries) entries.push_back(to_json(e));
    j["entries"] = std::move(entries);
    return j;
}
Json to_json(const BlockListEntry& e) {
    Json j = Json::object();
    j["block_type"] = e.block_type;
    j["block_number"] = e.block_number;
    j["flags"] = e.flags;
    j["language"] = e.language;
    return j;
}
Json to_json(const std::vector<BlockListEntry>& list) {
    // Starting from an array makes an empty list print as [] and not null.
    Json j = Json::array();
    for (const auto& e : list) j.push_back(to_json(e));
    return j;
}

}  // namespace ostra::s7
