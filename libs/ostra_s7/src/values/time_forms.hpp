#pragma once
// The BCD words of S5 times and counters. Pure functions.
#include <cstdint>
#include <optional>

namespace ostra::s7::forms {

// Three BCD digits in the low 12 bits; a nibble above 9 counts with its value.
std::uint32_t bcd3(std::uint16_t word);
std::uint16_t to_bcd3(std::uint32_t value);  // value below 1000
// Whether each of the low three nibbles is a decimal digit.
bool is_bcd3(std::uint16_t word);

// An S5 time word in milliseconds, and the word for milliseconds on the finest
// time base that holds them (the value rounds to that base); nullopt above 9990 s.
std::uint32_t s5time_ms(std::uint16_t word);
std::optional<std::uint16_t> s5time_word(std::uint64_t ms);
inline constexpr std::uint32_t kS5TimeMaxMs = 9'990'000;

}  // namespace ostra::s7::forms
