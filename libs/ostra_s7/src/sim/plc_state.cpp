/*
 * Keeps the simulated CPU's mode, identity, clock and diagnostic buffer behind one mutex. Mode
 * changes and recorded entries all end in push(), which fills empty fields and puts the entry at
 * the front. Readers get copies taken under the same lock.
 */
#include "sim/plc_state.hpp"

#include "values/date_time.hpp"
#include "values/diag_events.hpp"

namespace ostra::s7::sim {

DiagEntry cpu_event(std::uint16_t event_id) {
    DiagEntry e;
    e.event_number = event_id;
    e.priority = 0xFF;
    return e;
}

// The three start events match the initial mode, Run. No lock is needed, as no other thread can
// reach the object yet.
PlcState::PlcState(S7ServerIdentity identity) : identity_(std::move(identity)) {
    push(cpu_event(kEvPowerOn));
    push(cpu_event(kEvStopToStartup));
    push(cpu_event(kEvStartupToRun));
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
        case CpuMode::Stop: push(cpu_event(kEvStopByPg)); break;
        case CpuMode::Startup: push(cpu_event(kEvStopToStartup)); break;
        case CpuMode::Run:
            // From Startup only 0x4302 follows, because entering Startup has already recorded
            // 0x4301.
            if (was == CpuMode::Stop) push(cpu_event(kEvStopToStartup));
            push(cpu_event(kEvStartupToRun));
            break;
    }
}

void PlcState::record(DiagEntry e) {
    std::lock_guard lock(mutex_);
    push(std::move(e));
}

std::vector<DiagEntry> PlcState::diagnostics() const {
    std::lock_guard lock(mutex_);
    return {diag_.begin(), diag_.end()};
}

// The clock is called with mutex_ held, so it must not call back into this object: the mutex is
// not recursive.
void PlcState::use_clock(std::function<PlcDateTime()> now) {
    std::lock_guard lock(mutex_);
    clock_ = std::move(now);
}

PlcDateTime PlcState::now() const {
    std::lock_guard lock(mutex_);
    return clock_ ? clock_() : PlcDateTime::host_now();
}

// Outside the constructor the caller must hold mutex_.
void PlcState::push(DiagEntry e) {
    if (e.timestamp.empty()) e.timestamp = (clock_ ? clock_() : PlcDateTime::host_now()).iso_text();
    if (e.event_text.empty()) e.event_text = wire::diag_event_text(e.event_number);
    if (e.additional_info.empty()) e.additional_info = "0000 00000000";
    diag_.push_front(std::move(e));
    while (diag_.size() > kDiagCapacity) diag_.pop_back();
}

}  // namespace ostra::s7::sim
