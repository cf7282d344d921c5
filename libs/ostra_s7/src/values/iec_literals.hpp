#pragma once
// Numbers and durations typed the way PLC programs write them: 16#00FF,
// 2#1010_0101, W#16#FF, T#1h2m3s4ms, S5T#2s, LT#5us. Pure functions.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace ostra::s7::iec {

// A whole number in base 2, 8 or 16, as its digits give it. `pattern` says the
// digits are a bit pattern (no sign was typed): a signed type reads a pattern
// with its top bit set as negative, as the page shows negatives in hex.
struct RadixNumber {
    bool negative = false;
    bool pattern = true;
    std::uint64_t magnitude = 0;
};

// nullopt: the text is no radix literal; an error: it is one, but broken or over 64 bits.
std::optional<std::expected<RadixNumber, std::string>> radix_number(std::string_view text);

// A duration in nanoseconds from T#…, TIME#…, LT#…, LTIME#…, S5T#… or S5TIME#…
// (case-insensitive; units d, h, m, s, ms, us, ns from largest to smallest;
// a fraction on the last unit; an optional sign after the '#').
// nullopt: the text has no such prefix; an error: it has, but the rest is broken.
std::optional<std::expected<std::int64_t, std::string>> duration_ns(std::string_view text);

}  // namespace ostra::s7::iec
