/*
 * Turns one line of alarm text into an AlarmExpr. The text is split at the first > or <: what
 * stands before it is the tag, the first word after it the limit, and the remaining words are
 * options. Each check returns at once with a message quoting the whole input, so a caller gets
 * either a complete expression or the first fault found.
 */
#include "ostra/record/alarm_expr.hpp"

#include <charconv>
#include <cmath>
#include <sstream>
#include <vector>

namespace ostra::record {

namespace {
// Succeeds only if the whole text is one finite number: "5bar", "1e999", "nan" and the empty text
// all give nullopt.
std::optional<double> number(std::string_view s) {
    double v = 0;
    const auto* end = s.data() + s.size();
    auto [p, ec] = std::from_chars(s.data(), end, v);
    if (ec != std::errc() || p != end || !std::isfinite(v)) return std::nullopt;
    return v;
}
std::string trim(std::string_view s) {
    const auto a = s.find_first_not_of(" \t");
    if (a == std::string_view::npos) return {};
    return std::string(s.substr(a, s.find_last_not_of(" \t") - a + 1));
}
}  // namespace

// Spaces around the operator are optional: "DB1.DBD0>1500 hyst=5" gives tag DB1.DBD0, limit 1500,
// hysteresis 5 and the text "DB1.DBD0 > 1500".
std::expected<AlarmExpr, std::string> parse_alarm_expr(std::string_view text) {
    const std::string quoted = "'" + std::string(text) + "'";
    const auto op = text.find_first_of("<>");
    if (op == std::string_view::npos) return std::unexpected("expected > or < in " + quoted);
    AlarmExpr e;
    e.kind = text[op] == '>' ? LimitKind::High : LimitKind::Low;
    e.tag = trim(text.substr(0, op));
    if (e.tag.empty()) return std::unexpected("no tag before " + std::string(1, text[op]) + " in " + quoted);
    if (e.tag.find_first_of(" \t") != std::string::npos) return std::unexpected("a space inside the tag in " + quoted);
    std::istringstream rest{std::string(text.substr(op + 1))};
    std::vector<std::string> words;
    for (std::string w; rest >> w;) words.push_back(w);
    if (words.empty()) return std::unexpected("no limit after " + std::string(1, text[op]) + " in " + quoted);
    // Catches ">=", whose "=" lands at the start of the rest, and an option standing where the
    // limit belongs, as in "T > hyst=5".
    if (words[0].find_first_of("<>=") != std::string::npos) return std::unexpected("expected a number or a tag as the limit in " + quoted);
    // Whatever does not read as a number is kept as a tag's text; whether such a tag exists is not
    // checked here.
    if (auto n = number(words[0])) e.limit = *n; else e.limit = words[0];
    bool seen_hyst = false, seen_delay = false;
    for (std::size_t i = 1; i < words.size(); ++i) {
        // Without "=", substr takes the whole word as the key, so a bare "hyst" gets the message
        // about its number.
        const auto eq = words[i].find('=');
        const auto key = words[i].substr(0, eq);
        // -1 for a missing or unreadable number: both options refuse it.
        const double v = eq == std::string::npos ? -1 : number(std::string_view(words[i]).substr(eq + 1)).value_or(-1);
        // A repeated option fails this test and ends in the last branch as unexpected, so no value
        // silently replaces an earlier one.
        if (key == "hyst" && !seen_hyst) {
            if (v < 0) return std::unexpected("hyst takes a number of 0 or more in " + quoted);
            e.hysteresis = v;
            seen_hyst = true;
        } else if (key == "delay" && !seen_delay) {
            if (v < 0 || v > 86400) return std::unexpected("delay takes seconds from 0 to 86400 in " + quoted);
            e.delay_s = v;
            seen_delay = true;
        } else {
            return std::unexpected("unexpected '" + words[i] + "' in " + quoted + " (options: hyst=X delay=S)");
        }
    }
    e.text = e.tag + (e.kind == LimitKind::High ? " > " : " < ") + words[0];
    return e;
}

}  // namespace ostra::record
