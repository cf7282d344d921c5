#pragma once
// Why a project file could not be read: the file, the line and what was wrong there.
#include <cstddef>
#include <string>
#include <string_view>

namespace ostra::layout {

// A file is refused above this size: far beyond any project file, and it bounds what one parse may take.
inline constexpr std::size_t kMaxFileBytes = 64u << 20;

// Text from a file as an error quotes it: a long one is cut, at a character's start, and ends in "…".
inline std::string clipped(std::string_view text, std::size_t most = 60) {
    if (text.size() <= most) return std::string(text);
    std::size_t n = most;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return std::string(text.substr(0, n)) + "\u2026";
}

struct ParseError {
    std::string file;       // the file's name as given; empty for a bare text
    std::size_t line = 0;   // 1-based; 0 when the fault is not on one line
    std::string text;       // "expected END_STRUCT, found END_DATA_BLOCK"

    // "plant.db: line 12: expected END_STRUCT, found END_DATA_BLOCK"
    std::string display() const {
        std::string out = file.empty() ? std::string() : file + ": ";
        if (line > 0) out += "line " + std::to_string(line) + ": ";
        // What an error quotes is cut where it is made; this holds for any that is not.
        return out + clipped(text, 1000);
    }
    bool operator==(const ParseError&) const = default;
};

}  // namespace ostra::layout
