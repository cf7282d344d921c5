#include "vantrel/block_ref.hpp"

namespace vantrel {

std::expected<BlockRef, CommandError> resolve_block(const AppState& state, const Args& args) {
    auto a = args.read<std::string, std::string, std::uint16_t>("deviceId", "blockType", "blockNumber");
    if (!a) return std::unexpected(a.error());
    const auto& [id, type_name, number] = *a;
    auto type = ostra::s7::BlockType::from_str_name(type_name);
    if (!type) return std::unexpected(bad_input(std::string("Invalid block type")));
    auto client = state.client(id);
    if (!client) return std::unexpected(client.error());
    return BlockRef{std::move(*client), *type, number};
}

}  // namespace vantrel
