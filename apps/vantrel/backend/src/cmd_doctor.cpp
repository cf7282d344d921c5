// doctor: the connection check for the connection panel's "Check connection".
#include "ostra/s7/connection_settings.hpp"
#include "vantrel/commands.hpp"
#include "vantrel/doctor_json.hpp"
#include "vantrel/records.hpp"

namespace vantrel {

Json doctor_json(const ostra::s7::DoctorReport& report) {
    Json steps = Json::array();
    for (const auto& s : report.steps)
        steps.push_back({{"step", s.step}, {"ok", s.ok}, {"detail", s.detail}, {"ms", s.ms}});
    Json with = nullptr;
    if (const auto& w = report.connect_with)
        with = {{"rack", w->rack},
                {"slot", w->slot},
                {"local_tsap", ostra::s7::tsap_text(w->local_tsap)},
                {"remote_tsap", ostra::s7::tsap_text(w->remote_tsap)},
                {"connection_type", ostra::s7::connection_type_name(w->connection_type)},
                // Whether rack and slot give the remote TSAP, or it must be given as found.
                {"by_rack_slot", w->remote_tsap == ostra::s7::rack_slot_tsap(w->connection_type, w->rack, w->slot)}};
    return {{"steps", std::move(steps)},
            {"connect_with", std::move(with)},
            {"verdict", report.verdict},
            {"fix", report.fix},
            {"ok", report.can_read},
            {"secure_offered", report.secure_offered}};
}

// Runs beside any link of the device: the check opens connections of its own and only reads.
asio::awaitable<Outcome> cmd_doctor(const CommandContext&, const Args& args) {
    auto config = args.get<DeviceConfig>("config");
    if (!config) co_return std::unexpected(config.error());
    auto checking = ostra::s7::run_doctor(config->s7);
    auto report = co_await std::move(checking);
    co_return doctor_json(report);
}

}  // namespace vantrel
