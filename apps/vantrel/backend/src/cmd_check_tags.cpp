// check_tags and check_value: the tag editor asks the backend's address parser
// about a list of tags, and the write dialog what a typed value becomes, so the
// page keeps no grammar of its own. No PLC is involved.
#include "vantrel/commands.hpp"
#include "vantrel/records.hpp"

namespace vantrel {

using ostra::s7::S7Tag;

namespace {

// Null for a usable tag, else the text the editor shows: the same parse as every read and write.
Json check_one(const TagSpec& spec) {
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
        if (!named) co_return std::unexpected("Unknown code page '" + *name + "', expected " + ostra::s7::code_page_names());
        page = *named;
    }
    auto coerced = coerce_value(data_type, value);
    if (!coerced) co_return std::unexpected(coerced.error());
    if (auto bytes = ostra::s7::encode_value(*coerced, 0, 254, page); !bytes) co_return std::unexpected(bytes.error());
    co_return ostra::s7::to_json_value(*coerced);
}

}  // namespace vantrel
