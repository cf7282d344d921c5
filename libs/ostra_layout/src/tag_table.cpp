/*
 * Reads a PLC tag table, exported as XML or as separated text, into tags and named blocks. Both
 * readers gather the raw cells of one entry and pass them to make_tag, which checks them and turns
 * the address into an S7Tag after table_address has brought it into one spelling. Text tables may
 * also hold rows for blocks, which block_address has to pick out before make_tag sees them; the
 * XML reader fills tags alone. Reading stops at the first faulty entry and returns its error in
 * place of a partial table.
 */
#include "ostra/layout/tag_table.hpp"

#include <charconv>

#include "trim.hpp"
#include "xml_tokens.hpp"

namespace ostra::layout {

namespace {

using ostra::s7::BlockType;
using ostra::s7::S7Tag;

// Changes ASCII letters only, whatever the locale, so the bytes of UTF-8 names pass through as
// they are.
std::string upper(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return out;
}

// "DB5", "FC 1", "UDT7": a block, and its type where it is one we keep (user
// types and variable tables have none).
struct BlockCell {
    std::optional<BlockType> type;
    std::uint16_t number = 0;
};
// Gives nothing for an address that is not a whole block, and the caller then reads the row as a
// tag: DB1.DBX0.0 starts with DB, but its digits stop at the dot.
std::optional<BlockCell> block_address(std::string_view address) {
    static constexpr std::pair<std::string_view, std::optional<BlockType::Value>> kKinds[] = {
        {"SFB", BlockType::SFB}, {"SFC", BlockType::SFC}, {"UDT", std::nullopt}, {"VAT", std::nullopt},
        {"DB", BlockType::DB},   {"FB", BlockType::FB},   {"FC", BlockType::FC}, {"OB", BlockType::OB},
    };
    const auto a = table_address(address);
    // No prefix here begins another, so the first match settles the kind and the order of the list
    // does not matter.
    for (const auto& [prefix, type] : kKinds) {
        if (!a.starts_with(prefix)) continue;
        const auto digits = std::string_view(a).substr(prefix.size());
        std::uint16_t n = 0;
        auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        // The number must fill the rest of the cell and fit 16 bits: FC1 passes, while DB, DB5X
        // and DB70000 do not.
        if (digits.empty() || ec != std::errc{} || p != digits.data() + digits.size()) return std::nullopt;
        BlockCell b;
        if (type) b.type = BlockType(*type);
        b.number = n;
        return b;
    }
    return std::nullopt;
}

// A tag from its table's cells, or why its address is no address.
std::expected<TableTag, ParseError> make_tag(std::string name, std::string_view address, std::string_view type,
                                             std::string comment, std::size_t line) {
    // The readers get text and no file name, so the errors made here leave their first field
    // empty.
    if (name.empty()) return std::unexpected(ParseError{{}, line, "a tag without a name"});
    if (trim(address).empty()) return std::unexpected(ParseError{{}, line, "tag " + name + " has no address"});
    auto ours = table_address(address);
    // The ending comes off before parsing and lives on as a flag: %EW256:P gives IW256 with
    // peripheral set.
    const bool peripheral = ours.ends_with(":P");
    if (peripheral) ours.resize(ours.size() - 2);
    // type_name only views this string, so t has to live until the parse below is done.
    const auto t = trim(type);
    // A type name we know gives the tag its type; others (user types, "DB 5") leave the address's own.
    std::optional<std::string_view> type_name;
    if (!t.empty() && ostra::s7::S7DataType::from_str_name(t)) type_name = t;
    auto tag = S7Tag::parse(ours, type_name);
    if (!tag) return std::unexpected(ParseError{{}, line, "tag " + name + ": " + tag.error()});
    return TableTag{std::move(name), *tag, std::move(comment), line, peripheral};
}

// An element's name without its namespace prefix: x:SW.Tags.PlcTag is SW.Tags.PlcTag.
std::string local_name(const std::string& name) {
    const auto colon = name.find(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
}

// Splits a line into cells; quoted cells may hold the separator and "" for a quote.
std::vector<std::string> cells(std::string_view line, char sep) {
    std::vector<std::string> out;
    std::string cur;
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            // A doubled quote adds one quote, and the extra step of i passes over the second.
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') cur += '"', ++i;
            else if (c == '"') quoted = false;
            else cur += c;
        } else if (c == '"') {
            quoted = true;
        } else if (c == sep) {
            // The trim also takes blanks that stood inside the quotes, so a padded "Level   "
            // becomes Level.
            out.push_back(trim(cur));
            cur.clear();
        } else {
            cur += c;
        }
    }
    // No separator follows the last cell, so it is added here. Even an empty line yields one cell,
    // which lets the caller read c[0] unchecked.
    out.push_back(trim(cur));
    return out;
}

}  // namespace

// Blanks and percent signs go and letters become capitals before the first letter is looked at, so
// "e 0.7" and "%E0.7" both give I0.7.
std::string table_address(std::string_view text) {
    std::string a;
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '%') a += (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
    // The German mnemonics: Eingang, Ausgang, Zähler.
    if (!a.empty() && (a[0] == 'E' || a[0] == 'A' || a[0] == 'Z')) a[0] = a[0] == 'E' ? 'I' : a[0] == 'A' ? 'Q' : 'C';
    return a;
}

std::expected<TagTable, ParseError> read_tag_table_xml(std::string_view text) {
    TagTable out;
    XmlReader reader(text);
    struct Open {
        std::string name;
        bool comment = false;  // inside the MultilingualText of a comment
    };
    // The open elements, outermost first; a Text event does not say which element it belongs to.
    std::vector<Open> stack;
    struct Current {
        std::string name, type, address, comment;
        std::size_t line = 0;
    };
    // Set between the open and close of a PlcTag; text outside it, such as the table's own name,
    // is ignored.
    std::optional<Current> tag;
    for (;;) {
        auto e = reader.next();
        if (!e) return std::unexpected(e.error());
        switch (e->kind) {
            case XmlEvent::Kind::End:
                if (stack.empty() && out.tags.empty() && out.blocks.empty() && text.find("SW.Tags") == std::string_view::npos)
                    return std::unexpected(ParseError{{}, 0, "no PLC tag table in this XML file"});
                // A table without tags is accepted as long as the text mentions SW.Tags.
                return out;
            case XmlEvent::Kind::Open: {
                e->name = local_name(e->name);
                // The flag passes from parent to child, so a Text element deep inside a comment
                // still carries it.
                bool comment = !stack.empty() && stack.back().comment;
                if (e->name == "MultilingualText")
                    for (const auto& [k, v] : e->attributes)
                        if (k == "CompositionName" && v == "Comment") comment = true;
                // The line is kept from the opening tag, as make_tag runs only at the close.
                if (e->name == "SW.Tags.PlcTag") tag = Current{{}, {}, {}, {}, e->line};
                stack.push_back({e->name, comment});
                break;
            }
            case XmlEvent::Kind::Close:
                e->name = local_name(e->name);
                // Needs an Open before each Close; the reader gives both for a self-closing tag
                // too.
                stack.pop_back();
                if (e->name == "SW.Tags.PlcTag" && tag) {
                    auto made = make_tag(tag->name, tag->address, tag->type, tag->comment, tag->line);
                    if (!made) return std::unexpected(made.error());
                    out.tags.push_back(std::move(*made));
                    tag.reset();
                }
                break;
            case XmlEvent::Kind::Text: {
                if (!tag || stack.size() < 2) break;
                const auto& here = stack.back().name;
                if (stack.back().comment) {
                    // The first comment text that is not blank is kept, and later ones, such as
                    // other languages, are passed over.
                    if (here == "Text" && tag->comment.empty()) tag->comment = trim(e->text);
                    break;
                }
                // The tag's own attributes sit in its AttributeList, not in those of its children.
                if (stack[stack.size() - 2].name != "AttributeList" || stack.size() < 3 ||
                    stack[stack.size() - 3].name != "SW.Tags.PlcTag")
                    break;
                if (here == "Name") tag->name = trim(e->text);
                else if (here == "DataTypeName") tag->type = trim(e->text);
                else if (here == "LogicalAddress") tag->address = trim(e->text);
                break;
            }
        }
    }
}

std::expected<TagTable, ParseError> read_tag_table_csv(std::string_view text) {
    TagTable out;
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    // The separator is the first of ',', ';' and tab found outside quotes on the first line.
    char sep = ',';
    {
        bool quoted = false;
        for (char c : text) {
            if (c == '\n') break;
            if (c == '"') quoted = !quoted;
            if (!quoted && (c == ',' || c == ';' || c == '\t')) {
                sep = c;
                break;
            }
        }
    }
    std::size_t line = 0, pos = 0;
    bool first = true;
    while (pos < text.size()) {
        const auto eol = text.find('\n', pos);
        const auto stop = eol == std::string_view::npos ? text.size() : eol;
        const auto raw = text.substr(pos, stop - pos);
        pos = stop + 1;
        // Blank lines count too, so errors give the line as an editor shows it.
        ++line;
        if (trim(raw).empty()) continue;
        auto c = cells(raw, sep);
        // Only the first line that is not blank can be a header, so a later tag called Name is
        // still read.
        const bool header = first && (upper(c[0]) == "NAME" || upper(c[0]) == "SYMBOL");
        first = false;
        if (header) continue;
        if (c.size() < 2) return std::unexpected(ParseError{{}, line, "expected at least a name and an address, separated by '" + std::string(1, sep) + "'"});
        // Type and comment may be left out; the missing cells become empty.
        c.resize(std::max<std::size_t>(c.size(), 4));
        if (auto block = block_address(c[1])) {
            // User types and variable tables have no BlockType, so their rows are dropped without
            // an error.
            if (block->type) out.blocks.push_back(TableBlock{c[0], *block->type, block->number});
            continue;
        }
        auto tag = make_tag(c[0], c[1], c[2], c[3], line);
        if (!tag) return std::unexpected(tag.error());
        out.tags.push_back(std::move(*tag));
    }
    return out;
}

}  // namespace ostra::layout
