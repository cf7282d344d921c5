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
        String,       // S7 string: max length, current length, characters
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
        Char,         // one Latin-1 character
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
    };
    static constexpr int kCount = Counter + 1;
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

// Value bytes as items carry them. The string's capacity (bytes or characters) is the caller's.
std::vector<std::uint8_t> encode_value(const S7Value& value, std::uint8_t bit, std::uint16_t string_capacity = 1);
S7Value decode_value(std::span<const std::uint8_t> bytes, S7DataType type, std::uint8_t bit);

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
    bool operator==(const CpuInfo&) const = default;
};
struct PlcMode {
    std::string mode;
    bool operator==(const PlcMode&) const = default;
};
struct DiagEntry {
    std::string timestamp;
    std::string event_text;
    std::uint16_t event_number = 0;
    bool operator==(const DiagEntry&) const = default;
};
struct DiagBuffer {
    std::vector<DiagEntry> entries;
    std::uint16_t entry_count = 0;
    bool operator==(const DiagBuffer&) const = default;
};
struct BlockListEntry {
    std::string block_type;
    std::uint16_t block_number = 0;
    bool operator==(const BlockListEntry&) const = default;
};

Json to_json(const CpuInfo&);
Json to_json(const PlcMode&);
Json to_json(const DiagEntry&);
Json to_json(const DiagBuffer&);
Json to_json(const BlockListEntry&);
Json to_json(const std::vector<BlockListEntry>&);

// Text helpers shared by error messages: "0x" + upper-case hex digits.
std::string hex2(std::uint8_t b);
std::string hex4(std::uint16_t w);

}  // namespace ostra::s7
