// browse_plc: the CPU's tags by name over its secured connection, as the page's
// "Browse PLC…" lists them: one row per member with its access sequence and flags.
#include "vantrel/commands.hpp"
#include "vantrel/records.hpp"

#ifdef VANTREL_HAS_SECURE
#include "ostra/s7/secure_client.hpp"
#endif

namespace vantrel {

#ifdef VANTREL_HAS_SECURE

asio::awaitable<Outcome> cmd_browse_plc(const CommandContext&, const Args& args) {
    auto config = args.get<DeviceConfig>("config");
    if (!config) co_return std::unexpected(config.error());
    ostra::s7::SecureClientConfig cfg;
    cfg.host = config->s7.host;
    cfg.port = config->s7.port;
    cfg.timeout_ms = config->s7.timeout_ms;
    if (auto raw = args.get<Json>("caFile"); raw && raw->is_string()) cfg.ca_file = raw->get<std::string>();
    if (auto raw = args.get<Json>("acceptNewCert"); raw && raw->is_boolean()) cfg.accept_new_cert = raw->get<bool>();
    if (auto raw = args.get<Json>("trustFile"); raw && raw->is_string()) cfg.trust_file = raw->get<std::string>();
    auto connecting = ostra::s7::SecureClient::connect(cfg);
    auto client = co_await std::move(connecting);
    if (!client) co_return std::unexpected(CommandError(client.error()));
    auto browsing = (*client)->browse();
    auto blocks = co_await std::move(browsing);
    co_await (*client)->close();
    if (!blocks) co_return std::unexpected(CommandError(blocks.error()));
    Json rows = Json::array();
    for (const auto& block : *blocks)
        for (const auto& r : ostra::s7::plus::browse_rows(block)) {
            char crc[16];
            std::snprintf(crc, sizeof crc, "%08X", r.crc);
            rows.push_back({{"name", r.name}, {"type", r.type}, {"access", r.access}, {"crc", crc}, {"depth", r.depth},
                            {"struct", r.is_struct}, {"array", r.is_array}, {"hmiAccessible", r.hmi_accessible},
                            {"hmiVisible", r.hmi_visible}, {"readOnly", r.read_only}});
        }
    const auto& cert = (*client)->certificate();
    co_return Json{{"rows", std::move(rows)}, {"certificate", cert.fingerprint}, {"firstUse", cert.first_use}};
}

#else

asio::awaitable<Outcome> cmd_browse_plc(const CommandContext&, const Args&) {
    co_return std::unexpected(CommandError(ErrorKind::Internal,
        "this build has no secured connection (OpenSSL was not found when it was built): tags by name need it"));
}

#endif

}  // namespace vantrel
