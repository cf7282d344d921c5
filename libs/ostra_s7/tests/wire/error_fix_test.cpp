// The fix beneath an error: chosen by its cause, its operation, the area of the refused item and
// the PLC's code, so that the advice fits the case.
#include <gtest/gtest.h>

#include "ostra/s7/error_fix.hpp"
#include "wire/error_codes.hpp"

namespace ostra::s7 {
namespace {

using protocol::Cause;
using protocol::ProtocolError;

TEST(ErrorFix, FitsTheAreaAndTheOperation) {
    const auto missing = wire::item_refusal(0x0A);
    const auto db_fix = "check the DB number; a DB with optimized access cannot be read by address: switch that off in its properties";
    const std::pair<ProtocolError, const char*> cases[] = {
        {missing.at_area(0x84).in("Write"), db_fix},
        {missing.in("Read"), db_fix},
        {missing.at_area(0x83).in("Write"), "check the address: the CPU's memory markers (M) end before it"},
        {missing.at_area(0x81).in("Write"), "check the address: the CPU's inputs (I) end before it"},
        {missing.at_area(0x82).in("Write"), "check the address: the CPU's outputs (Q) end before it"},
        {missing.at_area(0x1D).in("Write"), "check the timer's number: the CPU has fewer timers"},
        {missing.at_area(0x1C).in("Write"), "check the counter's number: the CPU has fewer counters"},
        {ProtocolError(Cause::NotFound, "PLC error 0xD209 (object does not exist)", 0xD209).in("Delete block"),
         "check the block's type and number: `blocks` lists the blocks the CPU holds"},
        {ProtocolError(Cause::NotFound, "PLC error 0xD209 (object does not exist)", 0xD209).in("Upload block"),
         "check the block's type and number: `blocks` lists the blocks the CPU holds"},
        // The PLC's code still wins where it names the setting, whatever the area.
        {ProtocolError(Cause::PlcRefused, "PLC error 0x8104", 0x8104).at_area(0x83).in("Write"),
         "enable PUT/GET communication in the CPU's protection settings"},
        {ProtocolError::protocol("malformed TPKT header: its length 2 is shorter than the header").in("Read"), ""},
    };
    for (const auto& [error, fix] : cases) EXPECT_EQ(error_fix(error), fix) << error.display();
}

}  // namespace
}  // namespace ostra::s7
