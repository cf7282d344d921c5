#pragma once
// Why a project file could not be read: the file, the line and what was wrong there.
#include <cstddef>
#include <string>

namespace ostra::layout {

struct ParseError {
    std::string file;       // the file's name as given; empty for a bare text
    std::size_t line = 0;   // 1-based; 0 when the fault is not on one line
    std::string text;       // "expected END_STRUCT, found END_DATA_BLOCK"

    // "plant.db: line 12: expected END_STRUCT, found END_DATA_BLOCK"
    std::string display() const {
        std::string out = file.empty() ? std::string() : file + ": ";
        if (line > 0) out += "line " + std::to_string(line) + ": ";
        return out + text;
    }
    bool operator==(const ParseError&) const = default;
};

}  // namespace ostra::layout
