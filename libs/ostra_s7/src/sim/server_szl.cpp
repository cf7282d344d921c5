// The simulator's status lists in the standard form, built from its state.
#include "wire/answer.hpp"
#include "sim/refusal_codes.hpp"
#include "sim/server_user_data.hpp"
#include "wire/szl.hpp"

namespace ostra::s7::sim {

using wire::ByteWriter;

namespace {
// Sent as the answer to kSzlIdList. It must name the same lists as the switch in szl_payload: a
// case missing here would work but not be announced.
constexpr std::uint16_t kOffered[] = {
    wire::kSzlIdList,      wire::kSzlModuleId,   wire::kSzlModuleIdOne, wire::kSzlComponentId,
    wire::kSzlComponentIdOne, wire::kSzlDiagBuffer, wire::kSzlDiagNewest, wire::kSzlCommCaps,
    wire::kSzlProtectionOld, wire::kSzlProtection, wire::kSzlModeState,
};

// Index 6 is not offered. Each index listed here needs its own case in component_text, or its
// record goes out with empty text.
constexpr std::uint16_t kComponentIndexes[] = {1, 2, 3, 4, 5, 7, 8};
constexpr std::uint16_t kModuleIndexes[] = {1, 6, 7};

// Returns a view, so the identity must stay alive until the record is written; szl_payload keeps
// it in a local for that reason.
std::string_view component_text(const S7ServerIdentity& id, std::uint16_t index) {
    switch (index) {
        case 1: return id.as_name;
        case 2: return id.module_name;
        case 3: return id.plant_id;
        case 4: return id.copyright;
        case 5: return id.serial_number;
        case 7: return id.module_type;
        case 8: return id.memory_card_serial;
        default: return {};
    }
}

// Index 7 carries only the firmware version; its order number is left empty.
void put_module(ByteWriter& w, const S7ServerIdentity& id, std::uint16_t index) {
    wire::put_module_record(w, index, index == 7 ? std::string_view{} : std::string_view(id.order_number),
                            id.firmware_version);
}

// The switch has no default, so a compiler can warn when a new mode lacks a code.
std::uint8_t mode_code(CpuMode m) {
    switch (m) {
        case CpuMode::Run: return wire::kModeRun;
        case CpuMode::Stop: return wire::kModeStop;
        case CpuMode::Startup: return wire::kModeStartupWarm;
    }
    return 0;
}
}  // namespace

std::expected<Bytes, std::uint16_t> szl_payload(std::uint16_t id, std::uint16_t index, const Plc& plc,
                                                std::size_t& record_length) {
    ByteWriter w;
    const auto identity = plc.state.identity();
    auto head = [&](std::size_t length, std::size_t count) {
        record_length = length;
        wire::put_szl_head(w, id, index, std::uint16_t(length), std::uint16_t(count));
    };
    switch (id) {
        case wire::kSzlIdList:
            head(2, std::size(kOffered));
            for (auto o : kOffered) w.u16(o);
            break;
        case wire::kSzlComponentId:
            head(34, std::size(kComponentIndexes));
            for (auto i : kComponentIndexes) wire::put_component_record(w, i, component_text(identity, i));
            break;
        case wire::kSzlComponentIdOne:
            if (std::find(std::begin(kComponentIndexes), std::end(kComponentIndexes), index) == std::end(kComponentIndexes))
                return std::unexpected(kErrNoSuchIndex);
            head(34, 1);
            wire::put_component_record(w, index, component_text(identity, index));
            break;
        case wire::kSzlModuleId:
            head(28, std::size(kModuleIndexes));
            for (auto i : kModuleIndexes) put_module(w, identity, i);
            break;
        case wire::kSzlModuleIdOne:
            if (std::find(std::begin(kModuleIndexes), std::end(kModuleIndexes), index) == std::end(kModuleIndexes))
                return std::unexpected(kErrNoSuchIndex);
            head(28, 1);
            put_module(w, identity, index);
            break;
        case wire::kSzlModeState: {
            const auto diag = plc.state.diagnostics();
            auto since = plc.state.now();
            for (const auto& r : diag) {
                if (r.event_number == kEvStartupToRun || r.event_number == kEvStopByPg) {
                    if (auto t = parse_date_time(r.timestamp, 3)) since = *t;
                    break;
                }
            }
            head(20, 1);
            wire::put_mode_record(w, mode_code(plc.state.mode()), 0, since);
            break;
        }
        case wire::kSzlDiagBuffer:
        case wire::kSzlDiagNewest: {
            auto diag = plc.state.diagnostics();
            // 0x01A0 asks for the newest n entries; n = 0 means all of them.
            if (id == wire::kSzlDiagNewest && index != 0 && diag.size() > index) diag.resize(index);
            head(wire::kDiagRecordSize, diag.size());
            for (const auto& r : diag) wire::put_diag_record(w, r);
            break;
        }
        // Index 0 gets the one record there is, as clients that send it expect.
        case wire::kSzlProtection:
        case wire::kSzlProtectionOld: {
            if (index != 4 && index != 0) return std::unexpected(kErrNoSuchIndex);
            head(40, 1);
            // The key switch stands at RUN-P (level 1); the parameterized level is what applies.
            const std::uint16_t level = plc.personality.protection_level;
            wire::put_protection_record(w, ProtectionInfo{1, std::uint16_t(level > 1 ? level : 0), level, "RUN-P", "UNKNOWN"});
            break;
        }
        case wire::kSzlCommCaps:
            if (index != 1 && index != 0) return std::unexpected(kErrNoSuchIndex);
            head(40, 1);
            wire::put_comm_caps_record(
                w, CommCapabilities{plc.personality.profile().max_pdu, 32, 187500, 12000000});
            break;
        default: return std::unexpected(kErrNoSuchList);
    }
    return w.take();
}

}  // namespace ostra::s7::sim
