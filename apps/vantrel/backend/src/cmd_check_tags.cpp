// check_tags, check_value and catalog: the tag editor asks the backend's address
// parser about a list of tags, the write dialog what a typed value becomes, and
// the page the types and error kinds there are, so the page keeps no grammar or
// table of its own. No PLC is involved.
#include <string>

#include "ostra/protocol/error.hpp"
#include "ostra/s7/error_fix.hpp"
#include "vantrel/commands.hpp"
#include "vantrel/records.hpp"
#include "vantrel/secure_device.hpp"

namespace vantrel {

using ostra::s7::S7Tag;

namespace {

// Null for a usable tag, else the text the editor shows: the same parse as every read and write.
// A name (`"Line".speed`) is checked by the CPU when it is read: the secured route resolves it.
Json check_one(const TagSpec& spec) {
    if (is_quoted_symbol_name(spec.address)) {
        if (!spec.data_type || ostra::s7::S7DataType::from_str_name(*spec.data_type)) return nullptr;
        return "Unknown data type '" + *spec.data_type + "'";
    }
    auto tag = S7Tag::parse(spec.address, spec.data_type);
    if (!tag) return tag.error();
    return nullptr;
}

}  // namespace

asio::awaitable<Outcome> cmd_check_tags(const CommandContext&, const Args& args) {
    auto a = args.read<std::vector<TagSpec>>("tags");
    if (!a) co_return std::unexpected(a.error());
    const auto& [specs] = *a;
    Json out = Json::array();
    for (const auto& spec : specs) out.push_back(check_one(spec));
    co_return out;
}

// The value as a read of it would return it, or the refusal write_tag would give; `codePage`
// (the device's, default 1252) decides which characters a String or Char takes.
asio::awaitable<Outcome> cmd_check_value(const CommandContext&, const Args& args) {
    auto a = args.read<std::string, Json>("dataType", "value");
    if (!a) co_return std::unexpected(a.error());
    const auto& [data_type, value] = *a;
    auto page = ostra::s7::CodePage::Windows1252;
    if (auto raw = args.get<Json>("codePage"); raw && !raw->is_null()) {
        auto name = args.get<std::string>("codePage");
        if (!name) co_return std::unexpected(name.error());
        auto named = ostra::s7::code_page_from_name(*name);
        if (!named) co_return std::unexpected(bad_input("Unknown code page '" + *name + "', expected " + ostra::s7::code_page_names()));
        page = *named;
    }
    auto coerced = coerce_value(data_type, value);
    if (!coerced) co_return std::unexpected(bad_input(coerced.error()));
    if (auto bytes = ostra::s7::encode_value(*coerced, 0, 254, page); !bytes) co_return std::unexpected(bad_input(bytes.error()));
    co_return ostra::s7::to_json_value(*coerced);
}

// The data types in the order the page lists them, each with its size and, for
// integers, its range (as texts: 64-bit bounds do not fit a JSON number); and
// every error kind with the setting to change, where one helps.
asio::awaitable<Outcome> cmd_catalog(const CommandContext&, const Args&) {
    using ostra::s7::S7DataType;
    using ostra::protocol::Cause;
    Json types = Json::array();
    for (int i = 0; i < S7DataType::kCount; ++i) {
        const S7DataType t(static_cast<S7DataType::Value>(i));
        Json row = {{"name", t.name()}, {"size", t.element_size()}, {"integer", false}};
        if (const auto r = ostra::s7::integer_range(t)) {
            row["integer"] = true;
            row["min"] = std::to_string(r->lo);
            row["max"] = std::to_string(r->hi);
        }
        if (const auto chars = ostra::s7::string_capacity(t)) row["max_length"] = *chars;
        types.push_back(std::move(row));
    }
    Json kinds = Json::array();
    for (int c = 0; c <= static_cast<int>(Cause::Internal); ++c) {
        const auto cause = static_cast<Cause>(c);
        kinds.push_back({{"kind", ostra::protocol::cause_name(cause)},
                         {"fix", ostra::s7::error_fix(ostra::protocol::ProtocolError(cause, ""))}});
    }
    co_return Json{{"types", std::move(types)}, {"kinds", std::move(kinds)}};
}

// The write that sets a String's or WString's maximum length: the first byte of a
// String, the first word of a WString, at the place the backend's own parser reads
// from the address. A string in fresh memory holds 0 there, and the PLC refuses
// every write of its value until it is set.
asio::awaitable<Outcome> cmd_string_header(const CommandContext&, const Args& args) {
    using ostra::s7::S7Area;
    using ostra::s7::S7DataType;
    auto a = args.read<std::string, std::string, Json>("address", "dataType", "maxLength");
    if (!a) co_return std::unexpected(a.error());
    const auto& [address, data_type, given] = *a;
    auto tag = S7Tag::parse(address, data_type);
    if (!tag) co_return std::unexpected(bad_input(tag.error()));
    const auto limit = ostra::s7::string_capacity(tag->data_type);
    if (!limit) co_return std::unexpected(bad_input(std::string(tag->data_type.name()) + " has no maximum length"));
    // As typed: a number, or its digits.
    std::int64_t max = 0;
    if (given.is_number_integer()) max = given.get<std::int64_t>();
    else if (given.is_string() && !given.get<std::string>().empty() && given.get<std::string>().size() < 7 &&
             given.get<std::string>().find_first_not_of("0123456789") == std::string::npos)
        max = std::stoll(given.get<std::string>());
    if (max < 1 || max > *limit)
        co_return std::unexpected(bad_input("The maximum length of a " + std::string(tag->data_type.name()) +
                                               " is 1 to " + std::to_string(*limit)));
    const bool wide = tag->data_type == S7DataType::WString;
    const std::string size = wide ? "W" : "B";
    const std::string at = std::to_string(tag->byte_offset);
    std::string place;
    switch (tag->area) {
        case S7Area::DataBlock: place = "DB" + std::to_string(tag->db_number) + ".DB" + size + at; break;
        case S7Area::Input: place = "I" + size + at; break;
        case S7Area::Output: place = "Q" + size + at; break;
        case S7Area::Marker: place = "M" + size + at; break;
        default: co_return std::unexpected(bad_input("The header of " + address + " cannot be addressed"));
    }
    co_return Json{{"address", place}, {"dataType", wide ? "Word" : "Byte"}, {"value", max}};
}

}  // namespace vantrel
