// upload_block_to_file, upload_block and delete_plc_block.
#include "vantrel/base64.hpp"
#include "vantrel/block_file.hpp"
#include "vantrel/block_ref.hpp"
#include "vantrel/commands.hpp"

namespace vantrel {

namespace {

// The reference is held across the co_await, so the caller's BlockRef must stay alive until this
// finishes. Both callers keep it as a local in their own coroutine frame and await at once.
asio::awaitable<std::expected<std::vector<std::uint8_t>, CommandError>> upload(const BlockRef& ref) {
    auto bytes = co_await ref.client->upload_block(ref.type, ref.number);
    if (!bytes) co_return std::unexpected(bytes.error());
    co_return std::move(*bytes);
}

}  // namespace

asio::awaitable<Outcome> cmd_upload_block_to_file(const CommandContext& ctx, const Args& args) {
    // All four are read first, so a missing path is named before the block is checked.
    auto a = args.read<std::string, std::string, std::uint16_t, std::string>("deviceId", "blockType", "blockNumber",
                                                                             "filePath");
    if (!a) co_return std::unexpected(a.error());
    const auto& path = std::get<3>(*a);
    auto ref = resolve_block(ctx.state, args);
    if (!ref) co_return std::unexpected(ref.error());
    auto bytes = co_await upload(*ref);
    if (!bytes) co_return std::unexpected(bytes.error());
    // The client is released before the disk is touched.
    ref->client.reset();
    if (auto written = write_block_file(path, *bytes); !written) co_return std::unexpected(written.error());
    co_return Json(nullptr);
}

asio::awaitable<Outcome> cmd_upload_block(const CommandContext& ctx, const Args& args) {
    auto ref = resolve_block(ctx.state, args);
    if (!ref) co_return std::unexpected(ref.error());
    auto bytes = co_await upload(*ref);
    if (!bytes) co_return std::unexpected(bytes.error());
    // JSON has no binary type, so the block's bytes travel as Base64 text.
    co_return Json(base64_encode(*bytes));
}

// Answers null on success. An error from resolve_block ends the command before any delete request
// is sent.
asio::awaitable<Outcome> cmd_delete_plc_block(const CommandContext& ctx, const Args& args) {
    auto ref = resolve_block(ctx.state, args);
    if (!ref) co_return std::unexpected(ref.error());
    auto deleted = co_await ref->client->delete_block(ref->type, ref->number);
    if (!deleted) co_return std::unexpected(deleted.error());
    co_return Json(nullptr);
}

}  // namespace vantrel
