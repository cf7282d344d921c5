#pragma once
// Typed reading of JSON values with the reader's standard texts:
// "invalid type: <found>, expected <expected>", "invalid value: …",
// "missing field `<key>`", "duplicate field `<key>`".
#include <bitset>
#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/json_text.hpp"

namespace vantrel {

template <class T>
using Read = std::expected<T, std::string>;

// How a value is named when it is not what was expected: "integer `5`", "string \"x\"", "map".
std::string describe_found(const Json& v);
std::string invalid_type(const Json& v, std::string_view expected);
std::string invalid_value(const Json& v, std::string_view expected);

// One reader per target type; records bring their own (see read_record).
template <class T>
struct JsonReader;

template <class T>
Read<T> read_json(const Json& v) {
    return JsonReader<T>::read(v);
}

template <>
struct JsonReader<std::string> {
    static Read<std::string> read(const Json& v) {
        if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
        return v.get<std::string>();
    }
};

template <>
struct JsonReader<bool> {
    static Read<bool> read(const Json& v) {
        if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
        return v.get<bool>();
    }
};

template <>
struct JsonReader<double> {
    static Read<double> read(const Json& v) {
        if (!v.is_number()) return std::unexpected(invalid_type(v, "f64"));
        return v.get<double>();
    }
};

// Any value at all, null included.
template <>
struct JsonReader<Json> {
    static Read<Json> read(const Json& v) { return v; }
};

template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>)
struct JsonReader<T> {
    static constexpr std::string_view name() {
        if constexpr (sizeof(T) == 1) return "u8";
        else if constexpr (sizeof(T) == 2) return "u16";
        else if constexpr (sizeof(T) == 4) return "u32";
        else return "u64";
    }
    static Read<T> read(const Json& v) {
        if (v.is_number_unsigned()) {
            const auto u = v.get<std::uint64_t>();
            if (u > std::numeric_limits<T>::max()) return std::unexpected(invalid_value(v, name()));
            return static_cast<T>(u);
        }
        // Negative integers are the right kind, just out of range.
        if (v.is_number_integer()) return std::unexpected(invalid_value(v, name()));
        return std::unexpected(invalid_type(v, name()));
    }
};

// Absent or null is "none"; anything else must read as T.
template <class T>
struct JsonReader<std::optional<T>> {
    static Read<std::optional<T>> read(const Json& v) {
        if (v.is_null()) return std::optional<T>{};
        auto x = read_json<T>(v);
        if (!x) return std::unexpected(std::move(x.error()));
        return std::optional<T>{std::move(*x)};
    }
};

template <class T>
struct JsonReader<std::vector<T>> {
    static Read<std::vector<T>> read(const Json& v) {
        if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
        std::vector<T> out;
        out.reserve(v.size());
        for (const auto& e : v) {
            auto x = read_json<T>(e);
            if (!x) return std::unexpected(std::move(x.error()));
            out.push_back(std::move(*x));
        }
        return out;
    }
};

// One field of a record: its key, whether an object may leave it out, and how to store it.
template <class R>
struct RecordField {
    std::string_view key;
    bool optional;
    std::optional<std::string> (*read)(const Json&, R&);
};

template <auto Member, class R>
std::optional<std::string> read_member(const Json& v, R& r) {
    using T = std::remove_cvref_t<decltype(r.*Member)>;
    auto x = read_json<T>(v);
    if (!x) return std::move(x.error());
    r.*Member = std::move(*x);
    return std::nullopt;
}

// A record as an object (keys matched exactly, unknown keys ignored, repeats refused)
// or as an array of its fields in order, of which the first min_array_len are needed.
template <class R, std::size_t N>
Read<R> read_record(const Json& v, std::string_view name, const RecordField<R> (&fields)[N], std::size_t min_array_len) {
    // Built only for an error text: records are read on every poll.
    auto expected = [name] { return "struct " + std::string(name); };
    R out{};
    if (v.is_array()) {
        if (v.size() < min_array_len)
            return std::unexpected("invalid length " + std::to_string(v.size()) + ", expected " + expected() + " with " +
                                   std::to_string(N) + " elements");
        if (v.size() > N)
            return std::unexpected("invalid length " + std::to_string(v.size()) + ", expected fewer elements in array");
        for (std::size_t i = 0; i < v.size(); ++i)
            if (auto err = fields[i].read(v[i], out)) return std::unexpected(std::move(*err));
        return out;
    }
    if (!v.is_object()) return std::unexpected(invalid_type(v, expected()));
    std::bitset<N> seen;
    for (const auto& [key, value] : v.get_ref<const Json::object_t&>()) {
        for (std::size_t i = 0; i < N; ++i) {
            if (fields[i].key != key) continue;
            if (seen[i]) return std::unexpected("duplicate field `" + key + "`");
            seen[i] = true;
            if (auto err = fields[i].read(value, out)) return std::unexpected(std::move(*err));
            break;
        }
    }
    for (std::size_t i = 0; i < N; ++i)
        if (!seen[i] && !fields[i].optional) return std::unexpected("missing field `" + std::string(fields[i].key) + "`");
    return out;
}

}  // namespace vantrel
