// check_tags and check_value: the tag editor asks the backend's address parser
// about a list of tags, and the write dialog what a typed value becomes, so the
// page keeps no grammar of its own. No PLC is involved.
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

// The value as a read of it would return it, or the refusal write_tag would give.
asio::awaitable<Outcome> cmd_check_value(const CommandContext&, const Args& args) {
    auto a = args.read<std::string, Json>("dataType", "value");
    if (!a) co_return std::unexpected(a.error());
    const auto& [data_type, value] = *a;
    auto coerced = coerce_value(data_type, value);
    if (!coerced) co_return std::unexpected(coerced.error());
    co_return ostra::s7::to_json_value(*coerced);
}

}  // namespace vantrel
