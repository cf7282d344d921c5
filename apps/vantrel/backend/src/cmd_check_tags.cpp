// check_tags: the tag editor asks the backend's address parser about a list of
// tags, so the page keeps no grammar of its own. No PLC is involved.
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

}  // namespace vantrel
