// upload_block_to_file, upload_block and delete_plc_block. The block type is
// checked before the device lookup, so a bad name never reaches a device.
#include "vantrel/base64.hpp"
#include "vantrel/block_file.hpp"
#include "vantrel/commands.hpp"

namespace vantrel {

using ostra::s7::BlockType;

namespace {

struct BlockRef {
    AppState::ClientRef client;
    BlockType type;
    std::uint16_t number;
};

// Reads deviceId, blockType, blockNumber, then checks the type and looks the device up.
using BlockArgs = Read<std::tuple<std::string, std::string, std::uint16_t>>;

// Arguments reach these coroutines as named objects: g++ 12 destroys some temporaries there twice.
asio::awaitable<std::expected<BlockRef, std::string>> resolve_block(const CommandContext& ctx, const BlockArgs& a) {
    if (!a) co_return std::unexpected(a.error());
    const auto& [id, type_name, number] = *a;
    auto type = BlockType::from_str_name(type_name);
    if (!type) co_return std::unexpected(std::string("Invalid block type"));
    auto client = ctx.state.client(id);
    if (!client) co_return std::unexpected(client.error());
    co_return BlockRef{std::move(*client), *type, number};
}

asio::awaitable<std::expected<std::vector<std::uint8_t>, std::string>> upload(const BlockRef& ref) {
    auto bytes = co_await ref.client->upload_block(ref.type, ref.number);
    if (!bytes) co_return std::unexpected(bytes.error().display());
    co_return std::move(*bytes);
}

}  // namespace

asio::awaitable<Outcome> cmd_upload_block_to_file(const CommandContext& ctx, const Args& args) {
    auto a = args.read<std::string, std::string, std::uint16_t, std::string>("deviceId", "blockType", "blockNumber",
                                                                             "filePath");
    if (!a) co_return std::unexpected(a.error());
    const auto& [id, type_name, number, path] = *a;
    const BlockArgs block_args = std::tuple{id, type_name, number};
    auto ref = co_await resolve_block(ctx, block_args);
    if (!ref) co_return std::unexpected(ref.error());
    auto bytes = co_await upload(*ref);
    if (!bytes) co_return std::unexpected(bytes.error());
    // The client is released before the disk is touched.
    ref->client.reset();
    if (auto written = write_block_file(path, *bytes); !written) co_return std::unexpected(written.error());
    co_return Json(nullptr);
}

asio::awaitable<Outcome> cmd_upload_block(const CommandContext& ctx, const Args& args) {
    const BlockArgs block_args = args.read<std::string, std::string, std::uint16_t>("deviceId", "blockType", "blockNumber");
    auto ref = co_await resolve_block(ctx, block_args);
    if (!ref) co_return std::unexpected(ref.error());
    auto bytes = co_await upload(*ref);
    if (!bytes) co_return std::unexpected(bytes.error());
    co_return Json(base64_encode(*bytes));
}

asio::awaitable<Outcome> cmd_delete_plc_block(const CommandContext& ctx, const Args& args) {
    const BlockArgs block_args = args.read<std::string, std::string, std::uint16_t>("deviceId", "blockType", "blockNumber");
    auto ref = co_await resolve_block(ctx, block_args);
    if (!ref) co_return std::unexpected(ref.error());
    auto deleted = co_await ref->client->delete_block(ref->type, ref->number);
    if (!deleted) co_return std::unexpected(deleted.error().display());
    co_return Json(nullptr);
}

}  // namespace vantrel
