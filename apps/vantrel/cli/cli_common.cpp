#include "cli_common.hpp"

#include "vantrel/tag_values.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

namespace vantrel::cli {

void ConnectionOptions::add_to(CLI::App& cmd) {
    cmd.add_option("--host", config.host, "PLC host name or IP address")->required();
    cmd.add_option("--port", config.port, "TCP port")->capture_default_str();
    cmd.add_option("--rack", config.rack, "Rack number")->capture_default_str();
    cmd.add_option("--slot", config.slot, "Slot number")->capture_default_str();
    cmd.add_option("--timeout-ms", config.timeout_ms, "Time limit of every step in ms, 0 for none")
        ->capture_default_str();
    cmd.add_option("--pdu-size", config.pdu_size, "PDU size to ask the CPU for; requests use what it grants")
        ->check(CLI::Range(240, 960))
        ->capture_default_str();
}

std::expected<ostra::s7::S7Tag, std::string> parse_tag_arg(const std::string& arg) {
    const auto colon = arg.find(':');
    auto tag = parse_command_address(arg.substr(0, colon));
    if (!tag || colon == std::string::npos) return tag;
    const auto type_name = arg.substr(colon + 1);
    auto type = ostra::s7::S7DataType::from_str_name(type_name);
    if (!type) return std::unexpected("Unknown data type: '" + type_name + "'");
    tag->data_type = *type;
    return tag;
}

int run_async(std::function<asio::awaitable<int>()> body) {
    asio::io_context io;
    int code = kFailed;
    asio::co_spawn(io, body(), [&](std::exception_ptr e, int result) {
        if (e) {
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& ex) {
                std::cerr << "Internal error: " << ex.what() << "\n";
            }
            code = kFailed;
            return;
        }
        code = result;
    });
    io.run();
    return code;
}

asio::awaitable<std::shared_ptr<ostra::s7::S7Client>> connect_or_report(const ostra::s7::S7Config& config) {
    auto client = co_await ostra::s7::S7Client::connect(config);
    if (!client) {
        report(client.error());
        co_return nullptr;
    }
    co_return *client;
}

}  // namespace vantrel::cli
