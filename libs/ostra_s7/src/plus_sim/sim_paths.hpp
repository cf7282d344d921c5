#pragma once
// Element paths as the layout library writes them (data.speed, recipe[3].temp,
// "my name".x), compared as it compares them: quotes and blanks dropped, letters folded.
#include <string>
#include <string_view>

namespace ostra::s7::plus::sim_paths {

inline std::string fold(std::string_view path) {
    std::string out;
    for (char c : path) {
        if (c == '"' || c == ' ' || c == '\t') continue;
        out += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    }
    return out;
}

inline std::string member_text(std::string_view name) {
    bool plain = !name.empty() && !(name[0] >= '0' && name[0] <= '9');
    for (char c : name)
        plain = plain && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_');
    return plain ? std::string(name) : "\"" + std::string(name) + "\"";
}

}  // namespace ostra::s7::plus::sim_paths
