#pragma once
// A project's DBs and tags from its files: sources, tag tables and symbol tables
// together, with the DB numbers they give or the caller adds. Pure, no I/O.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ostra/layout/offsets.hpp"
#include "ostra/layout/parse_error.hpp"
#include "ostra/layout/tag_table.hpp"

namespace ostra::layout {

struct ProjectFile {
    std::string name;  // for errors and to tell the kind: .xml, .sdf, .csv, anything else a source
    std::string text;
};

// DB numbers by name, as --db "Motor"=5 gives them; names compare without quotes and case.
using DbNumbers = std::map<std::string, std::uint16_t>;

// One elementary member of a DB, or one tag of a table.
struct LayoutTag {
    std::string name;                     // "Motor".data.speed, "Start_Button"
    std::optional<ostra::s7::S7Tag> tag;  // nullopt where there is no absolute address
    std::string address;                  // DB5.DBD4, MW10; the reason when there is none
    std::string type;                     // our type name; String[10] for strings
    std::string comment;
    std::optional<std::string> start;     // start or actual value as the source writes it
    std::string unit;                     // from a comment ending in "[unit]"
    std::string advice;                   // without an address: what to do about it
};

struct LayoutBlock {
    std::string name;                     // "Motor", or DB5 for a classic DB without symbol
    std::optional<std::uint16_t> number;
    bool optimized = false;
    std::uint32_t length = 0;             // bytes
    std::vector<Placed> placed;           // offsets within the block
    std::vector<std::uint8_t> image;      // the bytes with every start value in place
    std::vector<LayoutTag> members;
};

struct Project {
    std::vector<LayoutBlock> blocks;
    std::vector<LayoutTag> tags;          // tag-table entries
};

// What an optimized DB's members show instead of an address, and what to do about it.
inline constexpr std::string_view kOptimizedAddress = "optimized: no absolute address";
inline constexpr std::string_view kPeripheralAddress = "peripheral: not read over this connection";
std::string optimized_advice(const LayoutBlock& block);

std::expected<Project, ParseError> build_project(std::span<const ProjectFile> files, const DbNumbers& numbers);

// "Motor=5" or "\"Motor\"=5" into the map.
std::expected<void, std::string> add_db_number(DbNumbers& numbers, std::string_view text);

// A name without quotes, blanks and case: how names are compared.
std::string name_key(std::string_view name);
// The unit of a comment ending in "[unit]", or empty.
std::string unit_of(std::string_view comment);

}  // namespace ostra::layout
