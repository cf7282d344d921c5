#include <cerrno>
#include <cstring>
#include <fstream>

#include "cli_common.hpp"

namespace vantrel::cli {

namespace {

struct BlocksOptions {
    ConnectionOptions conn;
    std::vector<std::string> upload;  // TYPE NUMBER FILE
    std::vector<std::string> remove;  // TYPE NUMBER
};

std::expected<std::pair<ostra::s7::BlockType, std::uint16_t>, std::string> block_of(const std::string& type,
                                                                                    const std::string& number) {
    auto t = ostra::s7::BlockType::from_str_name(type);
    if (!t) return std::unexpected("Unknown block type: '" + type + "'");
    unsigned long n = 0;
    try {
        std::size_t used = 0;
        n = std::stoul(number, &used);
        if (used != number.size() || n > 65535) throw std::out_of_range("");
    } catch (const std::exception&) {
        return std::unexpected("Invalid block number: '" + number + "' (0 to 65535)");
    }
    return std::pair{*t, static_cast<std::uint16_t>(n)};
}

int run(const BlocksOptions& o) {
    std::optional<std::pair<ostra::s7::BlockType, std::uint16_t>> up, del;
    for (auto [args, slot] : {std::pair{&o.upload, &up}, std::pair{&o.remove, &del}}) {
        if (args->empty()) continue;
        auto b = block_of((*args)[0], (*args)[1]);
        if (!b) {
            std::cerr << b.error() << "\n";
            return kUsage;
        }
        *slot = *b;
    }
    return run_async([&]() -> asio::awaitable<int> {
        auto client = co_await connect_or_report(o.conn.config);
        if (!client) co_return kFailed;
        if (up) {
            auto bytes = co_await client->upload_block(up->first, up->second);
            if (!bytes) co_return report(bytes.error());
            const auto& path = o.upload[2];
            std::ofstream f(path, std::ios::binary | std::ios::trunc);
            if (f) f.write(reinterpret_cast<const char*>(bytes->data()), std::streamsize(bytes->size()));
            if (!f) {
                std::cerr << "Failed to write '" << path << "': " << std::strerror(errno) << "\n";
                co_return kFailed;
            }
            ostra::s7::Json out = ostra::s7::Json::object();
            out["block_type"] = up->first.name();
            out["block_number"] = up->second;
            out["bytes"] = bytes->size();
            out["file"] = path;
            std::cout << out.dump() << "\n";
        } else if (del) {
            auto r = co_await client->delete_block(del->first, del->second);
            if (!r) co_return report(r.error());
        } else {
            auto list = co_await client->list_blocks();
            if (!list) co_return report(list.error());
            std::cout << ostra::s7::to_json(*list).dump() << "\n";
        }
        co_await client->disconnect();
        co_return kOk;
    });
}

}  // namespace

void add_blocks_command(CLI::App& app, Action& action) {
    auto o = std::make_shared<BlocksOptions>();
    auto* cmd = app.add_subcommand("blocks", "List the CPU's blocks as JSON, or upload or delete one");
    o->conn.add_to(*cmd);
    auto* up = cmd->add_option("--upload", o->upload, "Upload block TYPE NUMBER into FILE")->expected(3)->type_name("TYPE NUMBER FILE");
    auto* del = cmd->add_option("--delete", o->remove, "Delete block TYPE NUMBER")->expected(2)->type_name("TYPE NUMBER");
    up->excludes(del);
    cmd->callback([&action, o] { action = [o] { return run(*o); }; });
}

}  // namespace vantrel::cli
