// Snapshot files: any text is a snapshot or an error naming the field, never a crash;
// a snapshot that reads writes back the same, compares equal with itself, and
// plans a restore against any PLC state without faults.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vantrel/snapshot.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace snap = vantrel::snapshot;
    auto s = snap::parse_snapshot(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!s) {
        if (s.error().empty()) __builtin_trap();
        return 0;
    }
    auto again = snap::from_json(snap::to_json(*s));
    if (!again || !(*again == *s)) __builtin_trap();
    if (!snap::compare(*s, *s).empty()) __builtin_trap();
    snap::PlcNow now{s->identity, {}};
    for (const auto& b : s->blocks)
        if (b.number) now.lengths.emplace_back(*b.number, b.plc_length);
    (void)snap::plan_restore(*s, now, {});
    (void)snap::plan_restore(*s, snap::PlcNow{}, {{"\"x\".y"}, true, nullptr});
    return 0;
}
