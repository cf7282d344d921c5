/*
 * Builds one Project from source and tag table files: the tables' tags, and data blocks with their
 * members placed, named and addressed. build_project first reads the files and collects
 * declarations, tags and block symbols, then builds maps over them, and lastly lays out the data
 * blocks. Since names are resolved after the reading, a block may come before the file that
 * declares its type or symbol. The first error ends the build, with no partial project.
 */
#include "ostra/layout/project.hpp"

#include <charconv>
#include <unordered_map>

#include "ostra/layout/block_image.hpp"
#include "ostra/layout/source_reader.hpp"
#include "ostra/s7/code_page.hpp"
#include "ostra/s7/utf8.hpp"

namespace ostra::layout {

namespace {

using ostra::s7::S7Area;
using ostra::s7::S7DataType;
using ostra::s7::S7Tag;

// The suffix must be given in lower case without blanks or quotes, since the end of the name is
// folded before the comparison.
bool ends_with_folded(std::string_view s, std::string_view suffix) {
    if (s.size() < suffix.size()) return false;
    return name_key(s.substr(s.size() - suffix.size())) == suffix;
}

enum class FileKind : std::uint8_t {
    Source,    // DB, type and FB sources
    XmlTable,  // the tag table's XML export
    CsvTable,  // .sdf symbol table or CSV
};

// The name's ending decides first. Otherwise the first character that is not blank decides: '<'
// means an XML table, anything else a source, and so does a blank text.
FileKind kind_of(const ProjectFile& f) {
    if (ends_with_folded(f.name, ".xml")) return FileKind::XmlTable;
    if (ends_with_folded(f.name, ".sdf") || ends_with_folded(f.name, ".csv")) return FileKind::CsvTable;
    for (char c : f.text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        return c == '<' ? FileKind::XmlTable : FileKind::Source;
    }
    return FileKind::Source;
}

std::string quoted(std::string_view name) { return "\"" + std::string(name) + "\""; }

std::string type_text(const Elementary& e) {
    std::string name(e.type.name());
    if (e.type.is_text()) name += "[" + std::to_string(e.length) + "]";
    return name;
}

// The address in the form our address reader takes for the type.
std::string address_text(const S7Tag& t) {
    const auto size = t.data_type.element_size();
    std::string area;
    switch (t.area) {
        case S7Area::Timer: return "T" + std::to_string(t.byte_offset);
        case S7Area::Counter: return "C" + std::to_string(t.byte_offset);
        // The second DB begins the member part, which X or a size letter completes: DB5.DBX4.1 or
        // DB5.DBW10.
        case S7Area::DataBlock: area = "DB" + std::to_string(t.db_number) + ".DB"; break;
        case S7Area::Input: area = "I"; break;
        case S7Area::Output: area = "Q"; break;
        case S7Area::Marker: area = "M"; break;
    }
    if (t.data_type == S7DataType::Bool) {
        if (t.area == S7Area::DataBlock) area += "X";
        return area + std::to_string(t.byte_offset) + "." + std::to_string(t.bit);
    }
    // Sizes 1, 2 and 4 give B, W and D. Text and values of 3 or more than 4 bytes are named by
    // their first byte: 8 bytes at offset 16 of DB 5 become DB5.DBB16.
    const char* letter = t.data_type.is_text() || size == 1 || size > 4 || size == 3 ? "B" : size == 2 ? "W" : "D";
    return area + letter + std::to_string(t.byte_offset);
}

// Classic symbol tables and older sources are written in the Windows code page, not UTF-8:
// a text that is no valid UTF-8 is read as Windows-1252, so its umlauts survive as text.
bool valid_utf8(std::string_view s) { return ostra::s7::utf8::sanitize(s) == s; }
std::string utf8_of_windows_1252(std::string_view s) { return ostra::s7::decode_code_page(s, ostra::s7::CodePage::Windows1252); }

struct SourceBlock {
    BlockDecl decl;
    std::string file;
};

}  // namespace

// Folds ASCII letters and drops quotes and blanks, so "Motor" and MOTOR share the key motor, and
// DB 5 and DB5 share db5. Other bytes pass unchanged, so an umlaut's case still counts.
std::string name_key(std::string_view name) {
    std::string out;
    for (char c : name) {
        if (c == '"' || c == ' ' || c == '\t') continue;
        out += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    }
    return out;
}

// Takes the unit from a bracket that closes the comment: "Speed [rpm]" gives rpm. Without such a
// bracket pair the result is empty.
std::string unit_of(std::string_view comment) {
    while (!comment.empty() && (comment.back() == ' ' || comment.back() == '\t')) comment.remove_suffix(1);
    if (comment.empty() || comment.back() != ']') return {};
    const auto open = comment.rfind('[');
    if (open == std::string_view::npos) return {};
    // For "Speed [rpm]", 11 characters with '[' at index 6, the length is 11 - 6 - 2 = 3.
    auto unit = comment.substr(open + 1, comment.size() - open - 2);
    while (!unit.empty() && unit.front() == ' ') unit.remove_prefix(1);
    while (!unit.empty() && unit.back() == ' ') unit.remove_suffix(1);
    return std::string(unit);
}

std::string optimized_advice(const LayoutBlock& block) {
    return "DB " + quoted(block.name) +
           " uses optimized access, so its members have no absolute address: switch off optimized block access for "
           "this DB, or use symbolic access";
}

std::expected<void, std::string> add_db_number(DbNumbers& numbers, std::string_view text) {
    // The last '=' divides, so the name may contain one itself: A=B=7 gives the name A=B.
    const auto eq = text.rfind('=');
    if (eq == std::string_view::npos) return std::unexpected("expected NAME=NUMBER, found '" + std::string(text) + "'");
    const auto key = name_key(text.substr(0, eq));
    const auto digits = text.substr(eq + 1);
    std::uint32_t n = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (key.empty()) return std::unexpected("no DB name before '=' in '" + std::string(text) + "'");
    // from_chars stops at the first character it cannot use, so p must have reached the end: 5x is
    // refused. The 32-bit n holds 70000 unwrapped, so the range check works before the cast to 16
    // bits.
    if (digits.empty() || ec != std::errc{} || p != digits.data() + digits.size() || n < 1 || n > 65535)
        return std::unexpected("DB number '" + std::string(digits) + "' is not 1 to 65535");
    numbers[key] = std::uint16_t(n);
    return {};
}

std::expected<Project, ParseError> build_project(std::span<const ProjectFile> files, const DbNumbers& numbers) {
    std::vector<SourceBlock> sources;
    Project project;
    std::vector<TableBlock> table_blocks;
    for (const auto& given : files) {
        if (given.text.size() > kMaxFileBytes)
            return std::unexpected(ParseError{given.name, 0, "the file is larger than " + std::to_string(kMaxFileBytes >> 20) +
                                                                 " MiB, more than a project file holds"});
        ProjectFile converted;
        // Valid UTF-8 is used in place. A converted text ends with this pass of the loop, so
        // nothing kept longer may point into f.text.
        if (!valid_utf8(given.text)) converted = {given.name, utf8_of_windows_1252(given.text)};
        const ProjectFile& f = converted.name.empty() ? given : converted;
        auto with_file = [&](ParseError e) {
            // The readers are given the text alone, so the file's name is filled in here.
            e.file = f.name;
            return std::unexpected(std::move(e));
        };
        switch (kind_of(f)) {
            case FileKind::Source: {
                auto blocks = read_source(f.text);
                if (!blocks) return with_file(blocks.error());
                for (auto& b : *blocks) sources.push_back({std::move(b), f.name});
                break;
            }
            case FileKind::XmlTable:
            case FileKind::CsvTable: {
                auto table = kind_of(f) == FileKind::XmlTable ? read_tag_table_xml(f.text) : read_tag_table_csv(f.text);
                if (!table) return with_file(table.error());
                for (auto& t : table->tags) {
                    LayoutTag out;
                    out.name = quoted(t.name);
                    if (t.peripheral) {
                        // Listed, so the table loads whole, but never read as if it were the module.
                        const auto image = address_text(t.tag);
                        out.address = std::string(kPeripheralAddress);
                        out.advice = "%" + image + ":P reads the I/O module directly, which this connection does not offer: "
                                     "use %" + image + " for the process image, updated every cycle";
                    } else {
                        out.tag = t.tag;
                        out.address = address_text(t.tag);
                    }
                    out.type = std::string(t.tag.data_type.name());
                    out.comment = t.comment;
                    out.unit = unit_of(t.comment);
                    project.tags.push_back(std::move(out));
                }
                table_blocks.insert(table_blocks.end(), table->blocks.begin(), table->blocks.end());
                break;
            }
        }
    }

    // Symbols of the tables: "Motor" is DB 5, "Drive" is FB 3.
    std::unordered_map<std::string, std::string> symbol_of;  // "DB 5" -> Motor
    std::unordered_map<std::string, std::string> block_of;   // motor -> "DB 5"
    for (const auto& b : table_blocks) {
        const auto absolute = std::string(b.type.name()) + " " + std::to_string(b.number);
        // symbol_of is keyed by the exact spelling "DB 5", block_of by the folded name. When
        // tables repeat a key, the later entry wins.
        symbol_of[absolute] = b.name;
        block_of[name_key(b.name)] = absolute;
    }

    // Types and FBs by name; a name may be declared once.
    std::unordered_map<std::string, const SourceBlock*> types, dbs;
    for (const auto& s : sources) {
        // Types and FBs share one map, so a type and an FB of the same name clash, while a DB may
        // bear a type's name. The maps point into sources, which must not grow from here on.
        auto& table = s.decl.kind == BlockDecl::Kind::DataBlock ? dbs : types;
        const auto key = name_key(s.decl.name);
        if (auto [it, fresh] = table.emplace(key, &s); !fresh)
            return std::unexpected(ParseError{s.file, s.decl.line, quoted(s.decl.name) + " is declared twice; first in " +
                                                                        it->second->file + " line " +
                                                                        std::to_string(it->second->decl.line)});
    }
    // Tries the name as declared, then through its symbol, so "Drive" finds a source that declares
    // FB 3, then through its absolute name, so FB 3 finds a source that declares "Drive". An
    // unresolved name gives an empty NamedBlock, which callers have to test for.
    const TypeLookup lookup = [&](std::string_view name) -> NamedBlock {
        auto key = name_key(name);
        auto it = types.find(key);
        if (it == types.end())
            if (auto alias = block_of.find(key); alias != block_of.end()) it = types.find(name_key(alias->second));
        // These keys are not folded, so the step relies on the source reader's spelling:
        // upper-case prefix, one space, number.
        if (it == types.end() && symbol_of.contains(std::string(name)))
            it = types.find(name_key(symbol_of.at(std::string(name))));
        if (it == types.end()) return {};
        return {&it->second->decl, it->second->file};
    };

    for (const auto& s : sources) {
        const auto& d = s.decl;
        if (d.kind != BlockDecl::Kind::DataBlock) continue;
        LayoutBlock block;
        block.name = d.name;
        block.number = d.number;
        // A DB declared by number is shown under its symbol, or as DB5 without one. A DB declared
        // by name gets its number from the symbol: "DB 5" without its first three characters is 5.
        // The "DB " test keeps out symbols of other block types.
        if (d.number) {
            auto symbol = symbol_of.find(d.name);
            block.name = symbol != symbol_of.end() ? symbol->second : "DB" + std::to_string(*d.number);
        } else if (auto absolute = block_of.find(name_key(d.name)); absolute != block_of.end() && absolute->second.starts_with("DB ")) {
            block.number = std::uint16_t(std::stoul(absolute->second.substr(3)));
        }
        // A number from the caller beats the files. For DB 5 with the symbol Motor, both Motor=12
        // and DB5=12 apply, and Motor is tried first.
        if (auto given = numbers.find(name_key(block.name)); given != numbers.end()) block.number = given->second;
        else if (auto by_source = numbers.find(name_key(d.name)); by_source != numbers.end()) block.number = by_source->second;
        block.optimized = d.optimized.value_or(false);
        // An instance DB is optimized when either the DB or its FB says so.
        if (d.body.kind == TypeSpec::Kind::Named)
            if (auto fb = lookup(d.body.named); fb.block && fb.block->kind == BlockDecl::Kind::FunctionBlock)
                block.optimized = block.optimized || fb.block->optimized.value_or(false);
        auto placed = place_block(d, s.file, lookup);
        if (!placed) return std::unexpected(placed.error());
        block.length = placed->length;
        // This reads the placed members, so it must come before they are moved into block.placed.
        auto image = block_image(placed->members, placed->length);
        if (!image) return std::unexpected(image.error());
        block.image = std::move(*image);
        block.placed = std::move(placed->members);
        // A DB known by number alone gives DB5.Speed, one with a name "Motor".Speed. A path that
        // starts with an index takes no dot.
        const bool classic_name = d.number && !symbol_of.contains(d.name);
        const auto prefix = classic_name ? block.name : quoted(block.name);
        for (const auto& p : block.placed) {
            LayoutTag t;
            t.name = prefix + (p.path.starts_with("[") ? "" : ".") + p.path;
            t.type = type_text(p.type);
            t.comment = p.comment;
            t.unit = unit_of(p.comment);
            t.start = p.start;
            // Tested before the missing number, because a number would not give an optimized
            // member an address.
            if (block.optimized) {
                t.address = std::string(kOptimizedAddress);
                t.advice = optimized_advice(block);
            } else if (!block.number) {
                t.address = "no DB number";
                t.advice = "the files give DB " + quoted(block.name) + " no number: give it one with --db " +
                           quoted(block.name) + "=N";
            } else {
                S7Tag tag;
                tag.area = S7Area::DataBlock;
                tag.db_number = *block.number;
                tag.byte_offset = std::uint16_t(p.byte);
                tag.bit = p.bit;
                tag.data_type = p.type.type;
                t.tag = tag;
                t.address = address_text(tag);
            }
            block.members.push_back(std::move(t));
        }
        project.blocks.push_back(std::move(block));
    }
    return project;
}

}  // namespace ostra::layout
