#pragma once
// A small XML reader: start and end tags with attributes, and text with entities
// resolved. Enough for the engineering tool's exports; no DTDs, no namespaces.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ostra/layout/parse_error.hpp"

namespace ostra::layout {

struct XmlEvent {
    enum class Kind : std::uint8_t {
        Open,   // <name attr="v">; a self-closing tag gives Open then Close
        Close,  // </name>
        Text,   // character data between tags, CDATA included
        End,    // after the document
    };
    Kind kind = Kind::End;
    std::string name;  // Open, Close
    std::vector<std::pair<std::string, std::string>> attributes;
    std::string text;  // Text
    std::size_t line = 0;
};

class XmlReader {
public:
    // A UTF-8 byte order mark, as exports often start with, is passed over.
    explicit XmlReader(std::string_view text) : s_(text), i_(text.starts_with("\xEF\xBB\xBF") ? 3 : 0) {}
    // The next event, or why the document is not well-formed there.
    std::expected<XmlEvent, ParseError> next();

private:
    std::expected<std::string, ParseError> decode(std::string_view raw, std::size_t line) const;
    std::string_view s_;
    std::size_t i_ = 0, line_ = 1;
    std::vector<std::string> open_;
    bool pending_close_ = false;
    bool saw_root_ = false;
};

}  // namespace ostra::layout
