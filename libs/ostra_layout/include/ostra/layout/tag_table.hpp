#pragma once
// PLC tag tables: the engineering tool's XML export, the classic symbol table
// (.sdf) and plain CSV in the same columns. Pure, no I/O.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostra/layout/parse_error.hpp"
#include "ostra/s7/types.hpp"

namespace ostra::layout {

// One tag of a table: an address of I, Q, M, T, C or a DB, with its type.
struct TableTag {
    std::string name;          // as the table writes it, without quotes
    ostra::s7::S7Tag tag;      // address and type
    std::string comment;
    std::size_t line = 0;
    // %IW256:P: the I/O module itself, which reads and writes over this connection
    // do not reach; `tag` is then the process image at the same address.
    bool peripheral = false;
    bool operator==(const TableTag&) const = default;
};

// A block a table names: "Motor" is DB 5.
struct TableBlock {
    std::string name;
    ostra::s7::BlockType type = ostra::s7::BlockType::DB;
    std::uint16_t number = 0;
    bool operator==(const TableBlock&) const = default;
};

struct TagTable {
    std::vector<TableTag> tags;
    std::vector<TableBlock> blocks;
};

// <Document><SW.Tags.PlcTagTable>…<SW.Tags.PlcTag> elements with Name,
// DataTypeName, LogicalAddress (%MW10) and a Comment text.
std::expected<TagTable, ParseError> read_tag_table_xml(std::string_view text);
// "symbol","address","type","comment" per line, quoted or not, a header row allowed;
// addresses as the classic table writes them (M 10.0, MW 10, I 0.7, DB 5) or as %MW10.
std::expected<TagTable, ParseError> read_tag_table_csv(std::string_view text);

// An address as tag tables write it ("%DB1.DBX0.0", "MW 10", German E/A/Z mnemonics)
// in our form ("DB1.DBX0.0", "MW10", "I0.7"); blocks ("DB 5", "FC 1") give nullopt here.
std::string table_address(std::string_view text);

}  // namespace ostra::layout
