#pragma once
// A field without the blanks around it: spaces, tabs and line ends.
#include <string>
#include <string_view>

namespace ostra::layout {

inline std::string trim(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return std::string(s);
}

}  // namespace ostra::layout
