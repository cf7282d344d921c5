/*
 * Parses number and duration literals in one pass from left to right, without exceptions for bad
 * input. Both parsers first decide whether the text is their kind of literal at all and return
 * nullopt if not, so a caller can try another reading; from then on a defect is an error that
 * quotes the full text. They share the case-insensitive prefix matching and keep no state between
 * calls.
 */
#include "values/iec_literals.hpp"

#include <array>
#include <cctype>

namespace ostra::s7::iec {

namespace {

// Works on a copy. The cast to unsigned char is needed because toupper is undefined for negative
// values other than EOF, which non-ASCII bytes become where char is signed.
std::string upper(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = char(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Strips one of `prefixes` (upper-case) from the front of `s`; false when none is there.
template <std::size_t N>
bool strip_prefix(std::string_view& s, const std::array<std::string_view, N>& prefixes) {
    // Eight characters cover the longest prefix in use, "S5TIME#" with seven; a prefix longer than
    // eight would never match. substr shortens itself when the text is shorter.
    const auto u = upper(s.substr(0, 8));
    // At most one prefix is removed. Each listed prefix ends in its only '#', so none is the start
    // of another and their order does not matter.
    for (auto p : prefixes)
        if (std::string_view(u).starts_with(p)) {
            s.remove_prefix(p.size());
            return true;
        }
    return false;
}

// The 99 lies above every base in use, so the caller's one test `d >= base` rejects both a
// non-digit and a digit too large for the base, such as '9' in base 8.
int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 99;
}

}  // namespace

// W#16#00FF loses "W#", splits at the next '#' into base "16" and digits "00FF", and gives
// magnitude 255 with pattern still true.
std::optional<std::expected<RadixNumber, std::string>> radix_number(std::string_view text) {
    RadixNumber n;
    std::string_view s = text;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        // A typed '+' also clears `pattern`: 16#FF is a bit pattern, +16#FF is the number 255. The
        // sign stands before the type name; after the '#' it would fail as a digit.
        n.negative = s[0] == '-';
        n.pattern = false;
        s.remove_prefix(1);
    }
    // The type-named constants of S7 programs: B#16#FF, W#16#FF, DW#16#FF, LW#16#FF, and INT#16#… and the like.
    static constexpr std::array<std::string_view, 13> kTyped = {"LW#", "DW#", "W#", "B#", "BYTE#", "WORD#", "DWORD#",
                                                                "LWORD#", "SINT#", "USINT#", "INT#", "UINT#", "DINT#"};
    std::string_view rest = s;
    // The result is ignored because the type name is optional. It leaves no trace in the number:
    // W#16#FF and 16#FF give the same result.
    strip_prefix(rest, kTyped);
    const auto hash = rest.find('#');
    // INT#5 ends here: once "INT#" is gone no '#' is left, so it is not a radix literal.
    if (hash == std::string_view::npos) return std::nullopt;
    const auto base_text = rest.substr(0, hash);
    int base = 0;
    if (base_text == "16") base = 16;
    else if (base_text == "8") base = 8;
    else if (base_text == "2") base = 2;
    else return std::nullopt;
    const auto digits = rest.substr(hash + 1);
    const std::string what = "'" + std::string(text) + "' is not a base-" + std::string(base_text) + " number";
    // Starting as if an underscore had just been read makes a leading one fail, as in 16#_1.
    bool any = false, last_underscore = true;
    for (char c : digits) {
        if (c == '_') {
            // Underscores only between digits, one at a time.
            if (last_underscore) return std::unexpected(what);
            last_underscore = true;
            continue;
        }
        const int d = digit_value(c);
        if (d >= base) return std::unexpected(what);
        // Tested before multiplying, since unsigned overflow would wrap silently. Sixteen F digits
        // fit: before the last one the magnitude is 2^60 - 1, exactly the limit (2^64 - 1 - 15) /
        // 16. A seventeenth fails.
        if (n.magnitude > (UINT64_MAX - std::uint64_t(d)) / std::uint64_t(base))
            return std::unexpected("'" + std::string(text) + "' has more than 64 bits");
        n.magnitude = n.magnitude * std::uint64_t(base) + std::uint64_t(d);
        any = true;
        last_underscore = false;
    }
    if (!any || last_underscore) return std::unexpected(what);
    // There is no negative zero: -16#0 comes out non-negative, though `pattern` stays false.
    if (n.magnitude == 0) n.negative = false;
    return n;
}

// T#1m30s adds 60e9 and 30e9 and returns 90000000000.
std::optional<std::expected<std::int64_t, std::string>> duration_ns(std::string_view text) {
    std::string_view s = text;
    static constexpr std::array<std::string_view, 6> kPrefixes = {"S5TIME#", "LTIME#", "TIME#", "S5T#", "LT#", "T#"};
    if (!strip_prefix(s, kPrefixes)) return std::nullopt;
    const std::string what = "'" + std::string(text) + "' is not a duration (such as T#1h2m3s4ms)";
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    struct Unit {
        std::string_view name;
        long double ns;
    };
    // Longer names first where one starts another (ms before m, ns before s).
    static constexpr Unit kUnits[] = {{"d", 86400e9L}, {"h", 3600e9L}, {"ms", 1e6L}, {"m", 60e9L},
                                      {"s", 1e9L},     {"us", 1e3L},   {"ns", 1.0L}};
    // Indexed like kUnits, because the matching order is not the order of size: "ms" is tried
    // before "m" but ranks 4 against 2.
    constexpr int kRank[] = {0, 1, 4, 2, 3, 5, 6};  // order of the units above, largest first
    long double total = 0;
    int last_rank = -1;
    bool fraction_seen = false, any = false;
    while (!s.empty()) {
        // Underscores may separate groups, as in T#1h_2m, but not split one: in T#1_0s the unit
        // lookup meets "_0s" and fails.
        if (s[0] == '_') {
            s.remove_prefix(1);
            continue;
        }
        if (fraction_seen) return std::unexpected(what);  // a fraction only on the last unit
        std::size_t i = 0;
        long double value = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') value = value * 10 + (s[i++] - '0');
        if (i == 0) return std::unexpected(what);
        if (i < s.size() && s[i] == '.') {
            ++i;
            long double scale = 0.1L;
            const auto start = i;
            while (i < s.size() && s[i] >= '0' && s[i] <= '9') value += (s[i++] - '0') * scale, scale /= 10;
            if (i == start) return std::unexpected(what);
            fraction_seen = true;
        }
        s.remove_prefix(i);
        int found = -1;
        for (int u = 0; u < int(std::size(kUnits)); ++u) {
            const auto name = kUnits[u].name;
            if (s.size() >= name.size() && upper(s.substr(0, name.size())) == upper(name)) {
                found = u;
                break;
            }
        }
        // Ranks must rise strictly, so both a repeated unit and a larger one after a smaller, as
        // in T#1s1m, are errors. A number without a unit fails here too.
        if (found < 0 || kRank[found] <= last_rank) return std::unexpected(what);
        last_rank = kRank[found];
        total += value * kUnits[found].ns;
        s.remove_prefix(kUnits[found].name.size());
        any = true;
        if (total > 9.3e18L) return std::unexpected("'" + std::string(text) + "' is too long a duration");
    }
    if (!any) return std::unexpected(what);
    // Rounds to the nearest nanosecond on the unsigned amount, with the sign applied afterwards:
    // 1.5 ns gives 2, and -1.5 ns gives -2.
    const auto ns = static_cast<std::int64_t>(total + 0.5L);
    return negative ? -ns : ns;
}

}  // namespace ostra::s7::iec
