#include "sim/plc_state.hpp"

namespace ostra::s7::sim {

PlcState::PlcState(S7ServerIdentity identity) : identity_(std::move(identity)) {
    push(DiagRecord{kEvPowerOn, 0xFF, 0, 0, 0, 0, {}});
    push(DiagRecord{kEvStopToStartup, 0xFF, 0, 0, 0, 0, {}});
    push(DiagRecord{kEvStartupToRun, 0xFF, 0, 0, 0, 0, {}});
}

S7ServerIdentity PlcState::identity() const {
    std::lock_guard lock(mutex_);
    return identity_;
}

CpuMode PlcState::mode() const {
    std::lock_guard lock(mutex_);
    return mode_;
}

void PlcState::set_mode(CpuMode mode) {
    std::lock_guard lock(mutex_);
    if (mode == mode_) return;
    const CpuMode was = mode_;
    mode_ = mode;
    switch (mode) {
        case CpuMode::Stop: push(DiagRecord{kEvStopByPg, 0xFF, 0, 0, 0, 0, {}}); break;
        case CpuMode::Startup: push(DiagRecord{kEvStopToStartup, 0xFF, 0, 0, 0, 0, {}}); break;
        case CpuMode::Run:
            if (was == CpuMode::Stop) push(DiagRecord{kEvStopToStartup, 0xFF, 0, 0, 0, 0, {}});
            push(DiagRecord{kEvStartupToRun, 0xFF, 0, 0, 0, 0, {}});
            break;
    }
}

void PlcState::record(DiagRecord r) {
    std::lock_guard lock(mutex_);
    push(r);
}

std::vector<DiagRecord> PlcState::diagnostics() const {
    std::lock_guard lock(mutex_);
    return {diag_.begin(), diag_.end()};
}

void PlcState::push(DiagRecord r) {
    if (r.time == std::chrono::system_clock::time_point{}) r.time = std::chrono::system_clock::now();
    diag_.push_front(r);
    while (diag_.size() > kDiagCapacity) diag_.pop_back();
}

}  // namespace ostra::s7::sim
