#include "ostra/s7/error_fix.hpp"

namespace ostra::s7 {

namespace {
using protocol::Cause;

struct CauseFix {
    Cause cause;
    std::string_view fix;
};

constexpr CauseFix kFixes[] = {
    {Cause::Timeout,
     "check the PLC's address and firewalls on the way (TCP port 102); a CPU whose connections are all in use "
     "does not answer either"},
    // A closed connection alone says nothing of resources: a restart or a dropped link closes it too.
    {Cause::Closed,
     "the PLC may have restarted or dropped the link; if it closes every new connection, close other clients or "
     "programming devices"},
    {Cause::Refused, "check the address and port: S7 PLCs listen on port 102"},
    {Cause::Network, "check the cable, the address and the network route to the PLC"},
    {Cause::NameLookup, "check the host name's spelling, or give the PLC's IP address"},
    {Cause::SetupRefused,
     "check rack and slot (S7-300/400: slot 2, S7-1200/1500: slot 1) or choose the PLC's family for its TSAPs"},
    {Cause::Protection, "give the CPU's password, or raise the access level in its protection settings"},
    {Cause::NotS7, "check the address and the port: S7 PLCs listen on port 102"},
    {Cause::NotFound,
     "check the DB number; a DB with optimized access cannot be read by address: switch that off in its properties"},
};

// What does not exist, where the area or the operation says more than the cause.
struct AreaFix {
    std::uint8_t area;  // the request item's area code
    std::string_view fix;
};
constexpr AreaFix kMissingIn[] = {
    {0x83, "check the address: the CPU's memory markers (M) end before it"},
    {0x81, "check the address: the CPU's inputs (I) end before it"},
    {0x82, "check the address: the CPU's outputs (Q) end before it"},
    {0x1D, "check the timer's number: the CPU has fewer timers"},
    {0x1C, "check the counter's number: the CPU has fewer counters"},
};
constexpr std::string_view kMissingBlock = "check the block's type and number: `blocks` lists the blocks the CPU holds";
constexpr std::string_view kBlockServices[] = {"Delete block", "Upload block", "Block info"};

// Codes whose fix is more precise than their cause's.
struct CodeFix {
    std::uint16_t code;
    std::string_view fix;
};

constexpr CodeFix kCodeFixes[] = {
    {0x8104, "enable PUT/GET communication in the CPU's protection settings"},
    {0x8304, "the CPU has no free resources for this: close other connections or poll less often"},
};
}  // namespace

std::string_view error_fix(const protocol::ProtocolError& e) {
    if (e.cause() == Cause::NotFound) {
        for (auto op : kBlockServices)
            if (e.operation() == op) return kMissingBlock;
        if (const auto area = e.area())
            for (const auto& f : kMissingIn)
                if (f.area == *area) return f.fix;
    }
    if (const auto code = e.code())
        for (const auto& f : kCodeFixes)
            if (f.code == *code) return f.fix;
    for (const auto& f : kFixes)
        if (f.cause == e.cause()) return f.fix;
    return {};
}

}  // namespace ostra::s7
