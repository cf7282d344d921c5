#include "sim/server_control.hpp"

#include <array>
#include <chrono>
#include <ctime>
#include <mutex>

#include "wire/block_transfer.hpp"
#include "wire/plc_clock.hpp"
#include "sim/refusal_codes.hpp"
#include "sim/server_handler.hpp"
#include "sim/server_user_data.hpp"

namespace ostra::s7::sim {

using namespace wire;

std::int64_t PlcClock::host_wall_ms() { return PlcDateTime::host_now().epoch_ms(); }

PlcDateTime PlcClock::now() const {
    return PlcDateTime::from_epoch_ms(host_wall_ms() + offset_ms_.load(std::memory_order_relaxed));
}

void PlcClock::set(const PlcDateTime& t) { offset_ms_.store(t.epoch_ms() - host_wall_ms(), std::memory_order_relaxed); }

void answer_clock_user_data(Session&, const UserData& request, Plc& plc, Bytes& out) {
    switch (request.param.subfunction) {
        case kSubClockRead: {
            // A host clock beyond what the PLC's clock holds is answered as a CPU without a clock would.
            const auto payload = encode_plc_clock(plc.clock.now());
            if (!payload) return send_refusal(request, kErrBadTime, out);
            out = wrap_s7(build_user_data(request.pdu_ref, ud_response(request.param, 0), UdData{kUdRcOk, 0x09, *payload}));
            return;
        }
        case kSubClockSet: {
            auto t = decode_plc_clock(request.data.payload);
            if (!t) return send_refusal(request, kErrBadTime, out);
            plc.clock.set(*t);
            plc.state.record(cpu_event(kEvClockSet));
            out = wrap_s7(build_user_data(request.pdu_ref, ud_response(request.param, 0), ud_no_data()));
            return;
        }
        default: return send_refusal(request, kErrNoSuchService, out);
    }
}

void answer_cpu_control(std::uint16_t pdu_ref, std::uint8_t function, CpuCommand command, Plc& plc, Bytes& out) {
    switch (command) {
        case CpuCommand::Stop: plc.state.set_mode(CpuMode::Stop); break;
        case CpuCommand::WarmRestart:
        case CpuCommand::ColdRestart: {
            const bool cold = command == CpuCommand::ColdRestart;
            plc.state.record(cpu_event(cold ? kEvRestartCold : kEvRestartWarm));
            // A restart in RUN passes through STOP, as on a CPU whose switch is turned.
            plc.state.set_mode(CpuMode::Stop);
            if (cold) {
                std::unique_lock lock(plc.memory.mutex);
                plc.restore_start();
            }
            plc.state.set_mode(CpuMode::Run);
            break;
        }
        case CpuCommand::Compress:
        case CpuCommand::CopyRamToRom: break;  // nothing to tidy or keep in a simulated memory
    }
    answer_job(pdu_ref, std::array<std::uint8_t, 1>{function}, {}, 0, out);
}

}  // namespace ostra::s7::sim
