/*
 * Converts structs to JSON and back by walking compile-time tuples of keys and member pointers. A
 * record's form visits its table and passes each member to the form for that member's type, which
 * may itself be a record or an array of records, so nesting needs no extra code. Reading returns a
 * value or an error text, and each level puts its key or item number in front of the error from
 * below. The tables are constants and the functions keep no state.
 */
#pragma once
// Records as data: each record's JSON keys, in order, bound to its members. The JSON
// form both ways and the schema the page is checked against are made from these tables.
#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "ostra/s7/types.hpp"

namespace ostra::s7::records {

// Both parameters are deduced from the member pointer, so the tables need not name types.
// `member_type` hands the type back to code that only has a field object, to choose the matching
// Form.
template <class R, class M>
struct Field {
    using member_type = M;
    // A view, not a copy: give it a string literal, which outlives the table.
    std::string_view key;
    // A pointer to member holds no object; `r.*member` applies it to a record, for reading and
    // writing alike.
    M R::*member;
};

// Specialized once per record: its name in the schema and its fields in key order.
template <class R>
struct Table;

// The primary Table is only declared, so naming `fields` on a type without a table makes this
// false instead of stopping compilation. A specialization must be visible before the concept is
// first tested for its type.
template <class R>
concept Record = requires { Table<R>::fields; };

// Keys are the outside contract, separate from the C++ names: a member can be renamed freely, but
// a renamed key makes read refuse JSON that has the old one. Keys must be unique within a table,
// since a repeated key would overwrite the earlier value on writing.
template <>
struct Table<CpuInfo> {
    static constexpr std::string_view name = "CpuInfo";
    // A tuple rather than an array, because fields with different member types are different
    // types.
    static constexpr auto fields = std::tuple{
        Field{"module_type", &CpuInfo::module_type},
        Field{"serial_number", &CpuInfo::serial_number},
        Field{"as_name", &CpuInfo::as_name},
        Field{"module_name", &CpuInfo::module_name},
        Field{"firmware_version", &CpuInfo::firmware_version},
        Field{"order_number", &CpuInfo::order_number},
        Field{"plant_id", &CpuInfo::plant_id},
        Field{"copyright", &CpuInfo::copyright},
        Field{"memory_card_serial", &CpuInfo::memory_card_serial},
    };
};

template <>
struct Table<PlcMode> {
    static constexpr std::string_view name = "PlcMode";
    // Even a single field gives an object with the key "mode", not a bare value, so fields can be
    // added without changing the outer shape.
    static constexpr auto fields = std::tuple{Field{"mode", &PlcMode::mode}};
};

template <>
struct Table<DiagEntry> {
    static constexpr std::string_view name = "DiagEntry";
    static constexpr auto fields = std::tuple{
        Field{"event_number", &DiagEntry::event_number},
        Field{"timestamp", &DiagEntry::timestamp},
        Field{"event_text", &DiagEntry::event_text},
        Field{"priority", &DiagEntry::priority},
        Field{"ob_number", &DiagEntry::ob_number},
        Field{"data_id", &DiagEntry::data_id},
        Field{"additional_info", &DiagEntry::additional_info},
    };
};

// The count and the entries are independent fields: writing does not derive one from the other,
// and reading does not compare them. Code that fills the record has to keep them in step.
template <>
struct Table<DiagBuffer> {
    static constexpr std::string_view name = "DiagBuffer";
    static constexpr auto fields = std::tuple{
        Field{"entry_count", &DiagBuffer::entry_count},
        Field{"entries", &DiagBuffer::entries},
    };
};

// As with the diagnostic buffer, the length and count are carried as given and not checked against
// `records`.
template <>
struct Table<SzlList> {
    static constexpr std::string_view name = "SzlList";
    static constexpr auto fields = std::tuple{
        Field{"id", &SzlList::id},
        Field{"index", &SzlList::index},
        Field{"record_length", &SzlList::record_length},
        Field{"record_count", &SzlList::record_count},
        Field{"records", &SzlList::records},
    };
};

template <>
struct Table<ProtectionInfo> {
    static constexpr std::string_view name = "ProtectionInfo";
    static constexpr auto fields = std::tuple{
        Field{"switch_level", &ProtectionInfo::switch_level},
        Field{"parameter_level", &ProtectionInfo::parameter_level},
        Field{"effective_level", &ProtectionInfo::effective_level},
        Field{"mode_switch", &ProtectionInfo::mode_switch},
        Field{"startup_switch", &ProtectionInfo::startup_switch},
    };
};

template <>
struct Table<CommCapabilities> {
    static constexpr std::string_view name = "CommCapabilities";
    static constexpr auto fields = std::tuple{
        Field{"max_pdu", &CommCapabilities::max_pdu},
        Field{"max_connections", &CommCapabilities::max_connections},
        Field{"mpi_rate", &CommCapabilities::mpi_rate},
        Field{"bus_rate", &CommCapabilities::bus_rate},
    };
};

template <>
struct Table<BlockListEntry> {
    static constexpr std::string_view name = "BlockListEntry";
    static constexpr auto fields = std::tuple{
        Field{"block_type", &BlockListEntry::block_type},
        Field{"block_number", &BlockListEntry::block_number},
        Field{"flags", &BlockListEntry::flags},
        Field{"language", &BlockListEntry::language},
    };
};

template <>
struct Table<BlockCount> {
    static constexpr std::string_view name = "BlockCount";
    static constexpr auto fields = std::tuple{
        Field{"block_type", &BlockCount::block_type},
        Field{"count", &BlockCount::count},
    };
};

template <>
struct Table<BlockInfo> {
    // The schema name of the record type; it is unrelated to the "name" field below, which is a
    // member of BlockInfo.
    static constexpr std::string_view name = "BlockInfo";
    static constexpr auto fields = std::tuple{
        Field{"block_type", &BlockInfo::block_type},
        Field{"block_number", &BlockInfo::block_number},
        Field{"language", &BlockInfo::language},
        Field{"flags", &BlockInfo::flags},
        Field{"load_size", &BlockInfo::load_size},
        Field{"code_size", &BlockInfo::code_size},
        Field{"local_data", &BlockInfo::local_data},
        Field{"sbb_length", &BlockInfo::sbb_length},
        Field{"checksum", &BlockInfo::checksum},
        Field{"version", &BlockInfo::version},
        Field{"code_date", &BlockInfo::code_date},
        Field{"interface_date", &BlockInfo::interface_date},
        Field{"author", &BlockInfo::author},
        Field{"family", &BlockInfo::family},
        Field{"name", &BlockInfo::name},
    };
};

// Every record, for the schema: add a record here when it gets a table.
using AllRecords = std::tuple<CpuInfo, PlcMode, DiagEntry, DiagBuffer, SzlList, ProtectionInfo, CommCapabilities,
                              BlockListEntry, BlockCount, BlockInfo>;

// The JSON form of one member type: `kind` is its JSON type as the schema names it.
template <class T>
struct Form;

template <>
struct Form<std::string> {
    static constexpr std::string_view kind = "string";
    static Json write(const std::string& s) { return s; }
    static std::expected<std::string, std::string> read(const Json& j) {
        // JSON null is refused like any other non-string; it does not become an empty text.
        if (!j.is_string()) return std::unexpected("must be a string");
        return j.get<std::string>();
    }
};

// bool satisfies std::integral and would otherwise be treated as a number. With it excluded, a
// bool member does not compile until it gets a Form of its own.
template <std::integral T>
    requires(!std::same_as<T, bool>)
struct Form<T> {
    static constexpr std::string_view kind = "number";
    static Json write(T v) { return v; }
    static std::expected<T, std::string> read(const Json& j) {
        constexpr auto lo = std::numeric_limits<T>::min();
        constexpr auto hi = std::numeric_limits<T>::max();
        // to_string promotes one-byte types to int, so the limits appear as numbers, not
        // characters: a std::uint8_t gives "from 0 to 255".
        const auto range = "must be a whole number from " + std::to_string(lo) + " to " + std::to_string(hi);
        // Must come first, because is_number_integer is also true for unsigned values. Numbers
        // above the signed 64-bit maximum would change value if they were read as int64.
        if (j.is_number_unsigned()) {
            const auto v = j.get<std::uint64_t>();
            if (v > std::uint64_t(hi)) return std::unexpected(range);
            return T(v);
        }
        if (j.is_number_integer()) {
            const auto v = j.get<std::int64_t>();
            // The `v >= 0` guard keeps a negative number from being cast to a huge unsigned one
            // and refused. For a std::int16_t, -5 passes both tests, while -40000 is below -32768
            // and fails. An unsigned type has lower limit 0, so negatives fail at once.
            if (v < std::int64_t(lo) || (v >= 0 && std::uint64_t(v) > std::uint64_t(hi))) return std::unexpected(range);
            return T(v);
        }
        // Fractions land here, and so does 3.0, since JSON numbers with a decimal point are stored
        // as floating point.
        return std::unexpected(range);
    }
};

// Raw bytes travel as upper-case hex text without separators.
template <>
struct Form<std::vector<std::uint8_t>> {
    // The schema calls this a plain string, so it does not tell hex text from ordinary text.
    static constexpr std::string_view kind = "string";
    static Json write(const std::vector<std::uint8_t>& bytes) {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        std::string hex;
        hex.reserve(bytes.size() * 2);
        for (auto b : bytes) {
            // High half first, with both digits kept: the bytes 0x0A, 0xFF become "0AFF". read
            // pairs the digits in the same order.
            hex += kDigits[b >> 4];
            hex += kDigits[b & 0x0F];
        }
        return hex;
    }
    static std::expected<std::vector<std::uint8_t>, std::string> read(const Json& j) {
        if (!j.is_string()) return std::unexpected("must be a string of hex digits");
        // Borrows the string inside `j` instead of copying it; `j` outlives the reference here.
        const auto& text = j.get_ref<const std::string&>();
        auto digit = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            return -1;
        };
        // Checked before the loop, so `text[i + 1]` exists on each pass. An empty string passes
        // and gives an empty vector.
        if (text.size() % 2 != 0) return std::unexpected("must be an even number of hex digits");
        std::vector<std::uint8_t> out;
        out.reserve(text.size() / 2);
        for (std::size_t i = 0; i < text.size(); i += 2) {
            const int hi = digit(text[i]), lo = digit(text[i + 1]);
            // Accepts both letter cases, though write uses capitals only; blanks and separators
            // fail.
            if (hi < 0 || lo < 0) return std::unexpected("must be a string of hex digits");
            // The shift binds tighter than the `|`: "AF" gives 10 * 16 + 15 = 175.
            out.push_back(std::uint8_t(hi << 4 | lo));
        }
        return out;
    }
};

// Chosen for any type with a table. Members go through Form again, so a member type without a Form
// fails to compile rather than being left out.
template <Record R>
struct Form<R> {
    static constexpr std::string_view kind = "object";

    static Json write(const R& r) {
        Json j = Json::object();
        // The comma fold runs the writes from left to right, in table order.
        std::apply([&](const auto&... f) { ((j[std::string(f.key)] = Form<member_t<decltype(f)>>::write(r.*f.member)), ...); },
                   Table<R>::fields);
        return j;
    }

    // Keys the table lacks are ignored, so older readers take newer answers.
    static std::expected<R, std::string> read(const Json& j) {
        if (!j.is_object()) return std::unexpected("must be an object");
        // Value-initialized, so members not listed in the table keep their defaults. On success
        // each listed one has been overwritten.
        R r{};
        std::string error;
        // A fold over the fields cannot be left early, so after the first failure the remaining
        // calls return at once. The caller learns of one error, the first in table order.
        auto one = [&](const auto& f) {
            if (!error.empty()) return;
            const auto it = j.find(f.key);
            // There are no optional fields: adding one to a table makes read refuse JSON written
            // without it.
            if (it == j.end()) {
                error = "'" + std::string(f.key) + "' is missing";
                return;
            }
            auto v = Form<member_t<decltype(f)>>::read(*it);
            if (!v) error = "'" + std::string(f.key) + "' " + v.error();
            else r.*f.member = std::move(*v);
        };
        std::apply([&](const auto&... f) { (one(f), ...); }, Table<R>::fields);
        if (!error.empty()) return std::unexpected(std::move(error));
        return r;
    }

private:
    // `decltype(f)` is a reference to a const Field, which has no nested types, so both are
    // stripped first.
    template <class F>
    using member_t = typename std::remove_cvref_t<F>::member_type;
};

// Covers arrays of records only. Byte vectors have their own form above, and a vector of another
// type without a table has none.
template <Record R>
struct Form<std::vector<R>> {
    static constexpr std::string_view kind = "array";
    // Its presence marks an array for the schema builder, which tests for this member and then
    // names the element type.
    static constexpr std::string_view items = Table<R>::name;

    static Json write(const std::vector<R>& items) {
        // Starts as an array so that an empty vector gives [] and not null.
        Json j = Json::array();
        for (const auto& item : items) j.push_back(Form<R>::write(item));
        return j;
    }
    static std::expected<std::vector<R>, std::string> read(const Json& j) {
        if (!j.is_array()) return std::unexpected("must be an array");
        std::vector<R> out;
        out.reserve(j.size());
        for (std::size_t i = 0; i < j.size(); ++i) {
            auto item = Form<R>::read(j[i]);
            // Stops at the first bad item and counts from zero: a third block entry without flags
            // reads "item 2: 'flags' is missing".
            if (!item) return std::unexpected("item " + std::to_string(i) + ": " + item.error());
            out.push_back(std::move(*item));
        }
        return out;
    }
};

}  // namespace ostra::s7::records
