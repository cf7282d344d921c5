#pragma once
// The shared vocabulary of the S7 library: data types, areas, tags, values,
// block types and the result records of the diagnostic and block services.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ostra/s7/code_page.hpp"
#include "ostra/s7/date_time.hpp"

namespace ostra::s7 {

// Key order of results is part of their form, so objects keep insertion order.
using Json = nlohmann::ordered_json;

class S7DataType {
public:
    enum Value : std::uint8_t {
        Bool,         // one bit, carried in one byte
        Byte,         // unsigned 8-bit
        Word,         // unsigned 16-bit
        DWord,        // unsigned 32-bit
        Real,         // IEEE 754 single precision
        String,       // S7 string: max length, current length, characters in the PLC's code page
        SInt,         // signed 8-bit
        Int,          // signed 16-bit
        DInt,         // signed 32-bit
        USInt,        // unsigned 8-bit, stored as Byte is
        UInt,         // unsigned 16-bit, stored as Word is
        UDInt,        // unsigned 32-bit, stored as DWord is
        LInt,         // signed 64-bit
        ULInt,        // unsigned 64-bit
        LWord,        // 64 bits, shown unsigned
        LReal,        // IEEE 754 double precision
        Char,         // one character, a byte in the PLC's code page
        WChar,        // one UTF-16 code unit
        WString,      // max and current length in characters (16-bit each), then UTF-16BE
        Date,         // days since 1990-01-01, unsigned 16-bit
        Time,         // signed 32-bit milliseconds
        TimeOfDay,    // unsigned 32-bit milliseconds since midnight
        DateAndTime,  // eight BCD bytes: year, month, day, hour, minute, second, milliseconds, weekday
        DTL,          // year (16-bit), month, day, weekday, hour, minute, second, nanoseconds (32-bit)
        S5Time,       // time base in bits 12-13, three BCD digits below
        Timer,        // a timer of the T area: its S5 time word, shown in milliseconds
        Counter,      // a counter of the C area: three BCD digits
        LTime,        // signed 64-bit nanoseconds
        LTimeOfDay,   // unsigned 64-bit nanoseconds since midnight
        LDateAndTime, // unsigned 64-bit nanoseconds since 1970-01-01
    };
    static constexpr int kCount = LDateAndTime + 1;
    constexpr S7DataType(Value v = Bool) : v_(v) {}
    constexpr operator Value() const { return v_; }

    // Case-insensitive lookup of "bool", "int16", "float32" and the like.
    static std::optional<S7DataType> from_str_name(std::string_view text);
    std::string_view name() const;
    // Bytes of one element; for String and WString, the header only.
    std::size_t element_size() const;
    std::uint8_t transport_size() const;  // code in a request item
    // Request items of byte size carry as many units as the element has bytes.
    std::uint16_t item_units() const;
    bool is_text() const { return v_ == String || v_ == WString; }

private:
    Value v_;
};

// The values an integer type holds (Time and the S5 durations in ms, Counter in counts); none for other types.
struct IntegerRange {
    std::int64_t lo;
    std::uint64_t hi;
};
std::optional<IntegerRange> integer_range(S7DataType t);
// The most characters a String (254) or WString (16382) holds; none for other types.
std::optional<std::uint16_t> string_capacity(S7DataType t);

enum class S7Area : std::uint8_t {
    DataBlock,  // DB, code 0x84
    Input,      // I, code 0x81
    Output,     // Q, code 0x82
    Marker,     // M, code 0x83
    Timer,      // T, code 0x1D; the address is the timer's number
    Counter,    // C, code 0x1C; the address is the counter's number
};
std::uint8_t area_code(S7Area area);
std::optional<S7Area> area_from_code(std::uint8_t code);

struct S7Tag {
    std::optional<std::string> name;
    std::uint16_t db_number = 0;
    std::uint16_t byte_offset = 0;
    std::uint16_t count = 1;
    S7Area area = S7Area::DataBlock;
    S7DataType data_type = S7DataType::Byte;
    std::uint8_t bit = 0;
    // A tag by name ("Motor".speed), read over the CPU's secured route; empty for an
    // absolute address. Its type is the CPU's, known from the answer.
    std::string symbol;

    // Parses DB1.DBD0, MW50, I0.7, T5, C3 and the like; the error is the user-facing text.
    static std::expected<S7Tag, std::string> parse_address(std::string_view text);
    // The address, then the type name over the address's own type: what every caller that
    // takes an address and a type uses. No name or an empty one keeps the address's type;
    // an unknown name is an error, and so is a type that does not fit the area. An address
    // error reads "Invalid address '<address>': <reason>".
    static std::expected<S7Tag, std::string> parse(std::string_view address, std::optional<std::string_view> type_name);

    // Timers and counters are addressed by number, everything else by bit.
    std::uint32_t bit_address() const {
        if (area == S7Area::Timer || area == S7Area::Counter) return byte_offset;
        return std::uint32_t(byte_offset) * 8 + bit;
    }
    bool operator==(const S7Tag&) const = default;
};

struct S7Value {
    // Integers of the new types widen to 64 bits; text-like types (characters,
    // strings, dates and times of day) hold their JSON text.
    using Payload = std::variant<bool, std::uint8_t, std::uint16_t, std::uint32_t, float, std::string, std::int64_t,
                                 std::uint64_t, double>;
    S7DataType kind = S7DataType::Bool;
    Payload v;

    static S7Value boolean(bool b) { return {S7DataType::Bool, b}; }
    static S7Value byte(std::uint8_t b) { return {S7DataType::Byte, b}; }
    static S7Value word(std::uint16_t w) { return {S7DataType::Word, w}; }
    static S7Value dword(std::uint32_t d) { return {S7DataType::DWord, d}; }
    static S7Value real(float f) { return {S7DataType::Real, f}; }
    static S7Value string(std::string s) { return {S7DataType::String, std::move(s)}; }
    static S7Value of(S7DataType type, Payload p) { return {type, std::move(p)}; }

    S7DataType type() const { return kind; }
    // The value as a double, for numbers; text-like values give nullopt.
    std::optional<double> number() const;
    bool operator==(const S7Value&) const = default;
};

// The JSON form: the bare payload; non-finite reals become null.
Json to_json_value(const S7Value& value);
// Same for an optional value: a failed read item is null.
Json to_json_value(const std::optional<S7Value>& value);
// Shortest decimal text that reads back as the same single-precision value.
std::string format_real(float f);

// Value bytes as items carry them. The string's capacity (bytes or characters) is the caller's;
// String and Char characters are one byte each in the code page. A value the type cannot hold
// exactly (a character the code page lacks, say) is refused with the reason.
std::expected<std::vector<std::uint8_t>, std::string> encode_value(const S7Value& value, std::uint8_t bit,
                                                                  std::uint16_t string_capacity = 1,
                                                                  CodePage code_page = CodePage::Windows1252);
// Bytes that hold no value of the type (a date with a wrong BCD digit, say) give the reason.
std::expected<S7Value, std::string> decode_value(std::span<const std::uint8_t> bytes, S7DataType type, std::uint8_t bit,
                                                 CodePage code_page = CodePage::Windows1252);

// A JSON value as the type holds it: as given, or the nearest value the type holds
// (fractions round half away from zero for integers, reals take the nearest single).
// Anything else is refused with a text naming the value, the type and what it takes.
std::expected<S7Value, std::string> value_from_json(S7DataType type, const Json& value);
// Lowest and highest value of a number type (Bool excluded); nullopt for the others.
std::optional<std::pair<double, double>> value_range(S7DataType type);

class BlockType {
public:
    enum Value : std::uint8_t { OB, FB, FC, DB, SDB, SFC, SFB };
    constexpr BlockType(Value v = OB) : v_(v) {}
    constexpr operator Value() const { return v_; }
    static std::optional<BlockType> from_str_name(std::string_view text);
    std::string_view name() const;
    std::string_view address_code() const;  // two characters of the block address text

private:
    Value v_;
};

struct CpuInfo {
    std::string module_type, serial_number, as_name, module_name, firmware_version;
    // Empty where the CPU gives none.
    std::string order_number, plant_id, copyright, memory_card_serial;
    bool operator==(const CpuInfo&) const = default;
};
struct PlcMode {
    std::string mode;
    bool operator==(const PlcMode&) const = default;
};
struct DiagEntry {
    std::string timestamp;  // "YYYY-MM-DDThh:mm:ss.mmm", the CPU's local time; empty where unreadable
    std::string event_text;
    std::uint16_t event_number = 0;
    std::uint8_t priority = 0;       // priority class of the OB running when the event came
    std::uint8_t ob_number = 0;
    std::uint16_t data_id = 0;       // says how to read the additional information
    std::string additional_info;     // info 1 and info 2 as hex, "0000 08147714"
    bool operator==(const DiagEntry&) const = default;
};
struct DiagBuffer {
    std::vector<DiagEntry> entries;
    std::uint16_t entry_count = 0;
    bool operator==(const DiagBuffer&) const = default;
};
// A system status list as read: its header and the records, whole ones only
// (a CPU may send fewer than record_count says).
struct SzlList {
    std::uint16_t id = 0;
    std::uint16_t index = 0;
    std::uint16_t record_length = 0;
    std::uint16_t record_count = 0;
    std::vector<std::uint8_t> records;
    std::size_t records_received() const { return record_length ? records.size() / record_length : 0; }
    bool operator==(const SzlList&) const = default;
};

// Protection level and mode switch (status list 0x0232 index 4).
struct ProtectionInfo {
    std::uint16_t switch_level = 0;     // protection level set with the mode switch
    std::uint16_t parameter_level = 0;  // protection level set in the parameters (0: none)
    std::uint16_t effective_level = 0;  // the level that applies
    std::string mode_switch;            // RUN, RUN-P, STOP, MRES or UNKNOWN
    std::string startup_switch;         // CRST, WRST or UNKNOWN
    bool operator==(const ProtectionInfo&) const = default;
};

// Communication capabilities (status list 0x0131 index 1).
struct CommCapabilities {
    std::uint16_t max_pdu = 0;         // bytes
    std::uint16_t max_connections = 0;
    std::uint32_t mpi_rate = 0;        // bit/s
    std::uint32_t bus_rate = 0;        // communication bus, bit/s
    bool operator==(const CommCapabilities&) const = default;
};

struct BlockListEntry {
    std::string block_type;
    std::uint16_t block_number = 0;
    std::uint8_t flags = 0;
    std::string language = {};  // empty where the answer names none
    bool operator==(const BlockListEntry&) const = default;
};
// How many blocks of one type the CPU holds.
struct BlockCount {
    std::string block_type;
    std::uint16_t count = 0;
    bool operator==(const BlockCount&) const = default;
};
// What the CPU tells about one block; dates are "YYYY-MM-DDThh:mm:ss.mmm".
struct BlockInfo {
    std::string block_type;
    std::uint16_t block_number = 0;
    std::string language;
    std::uint8_t flags = 0;
    std::uint32_t load_size = 0;    // bytes in load memory, header and footer included
    std::uint16_t code_size = 0;    // bytes of code (or data of a DB)
    std::uint16_t local_data = 0;   // bytes of local data
    std::uint16_t sbb_length = 0;   // bytes of the interface section
    std::uint16_t checksum = 0;
    std::string version;            // "major.minor"
    std::string code_date, interface_date;
    std::string author, family, name;
    bool operator==(const BlockInfo&) const = default;
};

// Operating-mode and memory commands of the CPU.
enum class CpuCommand : std::uint8_t {
    Stop,          // to STOP
    WarmRestart,   // restart keeping retentive data
    ColdRestart,   // restart with start values
    Compress,      // compress the RAM's free space
    CopyRamToRom,  // copy the RAM's blocks into the load memory
};
std::string_view cpu_command_name(CpuCommand c);  // "stop", "warm-restart", ...
std::optional<CpuCommand> cpu_command_from_name(std::string_view name);

Json to_json(const CpuInfo&);
Json to_json(const PlcMode&);
Json to_json(const DiagEntry&);
Json to_json(const DiagBuffer&);
Json to_json(const SzlList&);
Json to_json(const ProtectionInfo&);
Json to_json(const CommCapabilities&);
Json to_json(const BlockListEntry&);
Json to_json(const std::vector<BlockListEntry>&);
Json to_json(const BlockCount&);
Json to_json(const std::vector<BlockCount>&);
Json to_json(const BlockInfo&);

// Text helpers shared by error messages: "0x" + upper-case hex digits.
std::string hex2(std::uint8_t b);
std::string hex4(std::uint16_t w);

}  // namespace ostra::s7
