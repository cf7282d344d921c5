#include <filesystem>

#include "cli_common.hpp"
#include "ostra/platform/utf8_path.hpp"
#include "vantrel/block_file.hpp"

namespace vantrel::cli {

namespace {

struct BlocksOptions {
    ConnectionOptions conn;
    // CLI11 fixes the number of values, so a filled vector has the length noted beside it and run
    // can index it directly.
    std::vector<std::string> upload;  // TYPE NUMBER FILE
    std::vector<std::string> remove;  // TYPE NUMBER
    std::vector<std::string> info;    // TYPE NUMBER
    bool json = false;
};

void print_info(const ostra::s7::BlockInfo& i, bool json) {
    if (json) {
        std::cout << ostra::s7::to_json(i).dump() << "\n";
        return;
    }
    std::cout << i.block_type << " " << i.block_number << "\n"
              << "  language        " << i.language << "\n"
              << "  load size       " << i.load_size << " bytes\n"
              << "  code size       " << i.code_size << " bytes\n"
              << "  local data      " << i.local_data << " bytes\n"
              << "  version         " << i.version << "\n"
              << "  checksum        " << ostra::s7::hex4(i.checksum) << "\n"
              << "  code date       " << i.code_date << "\n"
              << "  interface date  " << i.interface_date << "\n";
    // These three texts are left out when empty, while the lines above are always printed.
    if (!i.author.empty()) std::cout << "  author          " << i.author << "\n";
    if (!i.family.empty()) std::cout << "  family          " << i.family << "\n";
    if (!i.name.empty()) std::cout << "  name            " << i.name << "\n";
}

// The counts and the list come from two separate requests and are printed as received, without
// being checked against each other.
void print_directory(const std::vector<ostra::s7::BlockCount>& counts,
                     const std::vector<ostra::s7::BlockListEntry>& blocks, bool json) {
    if (json) {
        ostra::s7::Json c = ostra::s7::Json::object();
        for (const auto& n : counts) c[n.block_type] = n.count;
        ostra::s7::Json out = ostra::s7::Json::object();
        out["counts"] = std::move(c);
        out["blocks"] = ostra::s7::to_json(blocks);
        std::cout << out.dump() << "\n";
        return;
    }
    std::string line;
    // The separator goes in front of every entry but the first, giving a line such as "OB 1  FB
    // 3".
    for (const auto& n : counts) line += (line.empty() ? "" : "  ") + n.block_type + " " + std::to_string(n.count);
    std::cout << line << "\n";
    for (const auto& b : blocks)
        std::cout << b.block_type << " " << b.block_number << (b.language.empty() ? "" : "  " + b.language) << "\n";
}

// Accepts only a known type and a decimal number from 0 to 65535, and returns the reason as text
// so that the caller decides where to print it.
std::expected<std::pair<ostra::s7::BlockType, std::uint16_t>, std::string> block_of(const std::string& type,
                                                                                    const std::string& number) {
    auto t = ostra::s7::BlockType::from_str_name(type);
    if (!t) return std::unexpected("Unknown block type: '" + type + "'");
    unsigned long n = 0;
    try {
        std::size_t used = 0;
        n = std::stoul(number, &used);
        // used is how many characters stoul consumed: for "12x" it is 2 of 3, so the trailing text
        // is refused. The throw joins stoul's own exceptions for empty or oversized input, and all
        // of them end in the one message below.
        if (used != number.size() || n > 65535) throw std::out_of_range("");
    } catch (const std::exception&) {
        return std::unexpected("Invalid block number: '" + number + "' (0 to 65535)");
    }
    return std::pair{*t, static_cast<std::uint16_t>(n)};
}

int run(const BlocksOptions& o) {
    std::optional<std::pair<ostra::s7::BlockType, std::uint16_t>> up, del, info;
    for (auto [args, slot] : {std::pair{&o.upload, &up}, std::pair{&o.remove, &del}, std::pair{&o.info, &info}}) {
        if (args->empty()) continue;
        auto b = block_of((*args)[0], (*args)[1]);
        if (!b) {
            std::cerr << b.error() << "\n";
            return kUsage;
        }
        *slot = *b;
    }
    return run_async([&]() -> asio::awaitable<int> {
        auto client = co_await connect_for_one_command(o.conn.config);
        if (!client) co_return kFailed;
        if (up) {
            auto bytes = co_await client->upload_block(up->first, up->second);
            if (!bytes) co_return report(bytes.error());
            const auto& path = o.upload[2];
            // Written beside and moved over the file: a full disk leaves the old file whole, not an empty one.
            std::error_code ec;
            const auto absolute = std::filesystem::absolute(ostra::platform::path_from_utf8(path), ec);
            std::expected<void, vantrel::CommandError> written =
                std::unexpected(vantrel::CommandError(vantrel::ErrorKind::FileAccess, ec.message()));
            if (!ec) written = vantrel::write_block_file(ostra::platform::path_to_utf8(absolute), *bytes);
            if (!written) {
                std::cerr << "Failed to write '" << path << "': " << written.error().text << "\n";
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
        } else if (info) {
            auto i = co_await client->read_block_info(info->first, info->second);
            if (!i) co_return report(i.error());
            print_info(*i, o.json);
        } else {
            auto counts = co_await client->read_block_counts();
            if (!counts) co_return report(counts.error());
            auto list = co_await client->list_blocks();
            if (!list) co_return report(list.error());
            print_directory(*counts, *list, o.json);
        }
        co_await client->disconnect();
        co_return kOk;
    });
}

}  // namespace

// The options live in a shared_ptr because the parser writes to them and the action reads them
// after this function has returned. action is captured by reference, so it must outlive parsing.
void add_blocks_command(CLI::App& app, Action& action) {
    auto o = std::make_shared<BlocksOptions>();
    auto* cmd = app.add_subcommand(
        "blocks", "Print the CPU's block counts and the blocks of every type, or one block's information, or upload or delete one");
    o->conn.add_to(*cmd);
    auto* up = cmd->add_option("--upload", o->upload, "Upload block TYPE NUMBER into FILE")->expected(3)->type_name("TYPE NUMBER FILE");
    auto* del = cmd->add_option("--delete", o->remove, "Delete block TYPE NUMBER")->expected(2)->type_name("TYPE NUMBER");
    auto* inf = cmd->add_option("--info", o->info, "Print the information of block TYPE NUMBER")->expected(2)->type_name("TYPE NUMBER");
    cmd->add_flag("--json", o->json, "Print JSON: {counts: {OB: n, ...}, blocks: [{block_type, block_number, ...}]}");
    // The three exclusions cover every pair, which is what lets run treat the operations as
    // alternatives.
    up->excludes(del);
    up->excludes(inf);
    del->excludes(inf);
    cmd->callback([&action, o] { action = [o] { return run(*o); }; });
}

}  // namespace vantrel::cli
