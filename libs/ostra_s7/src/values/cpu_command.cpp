/*
 * Maps CPU commands to names and back by position: the table's order must match the CpuCommand
 * values, and names match only in exact lower case.
 */
#include "ostra/s7/types.hpp"

namespace ostra::s7 {

namespace {
constexpr std::string_view kCommandNames[] = {"stop", "warm-restart", "cold-restart", "compress", "copy-ram-to-rom"};
}

std::string_view cpu_command_name(CpuCommand c) { return kCommandNames[static_cast<std::size_t>(c)]; }

std::optional<CpuCommand> cpu_command_from_name(std::string_view name) {
    for (std::size_t i = 0; i < std::size(kCommandNames); ++i)
        if (kCommandNames[i] == name) return static_cast<CpuCommand>(i);
    return std::nullopt;
}

}  // namespace ostra::s7
