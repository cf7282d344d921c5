// The simulated CPU's symbolic side fed arbitrary request data: every request
// gets an answer that parses, and none corrupts the CPU's memory.
#include <cstddef>
#include <cstdint>

#include "ostra/layout/source_reader.hpp"
#include "ostra/s7/plus/symbolic_cpu.hpp"

using namespace ostra::s7::plus;

namespace {

// Lays out this small DB as block 1 of a simulated CPU and hands each fuzz input to it as one V2
// request. The CPU is kept between inputs, so a change made by one is still there for the next.
constexpr std::string_view kSource = R"(TYPE "Item_t"
   STRUCT
      v : Real;
      s : String[4];
   END_STRUCT;
END_TYPE
DATA_BLOCK "D"
   STRUCT
      a : Int := 1;
      b : Array[0..9] of Bool;
      g : Array[0..1, 0..2] of Bool;
      items : Array[1..3] of "Item_t";
      w : WString[3];
      t : DTL;
   END_STRUCT;
BEGIN
END_DATA_BLOCK
)";

// Built on the first call only. A source that does not read or lay out traps at once, before any
// input is tried.
SymbolicCpu& cpu() {
    static SymbolicCpu c = [] {
        auto blocks = ostra::layout::read_source(kSource);
        if (!blocks) __builtin_trap();
        auto made = SymbolicCpu::from_layout({SourceFile{"fuzz.db", *blocks}}, {{"D", 1}});
        if (!made) __builtin_trap();
        return std::move(*made);
    }();
    return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto& c = cpu();
    const std::size_t image_size = c.image(1)->size();
    const auto answer = c.handle(Version::V2, ByteSpan(data, size));
    // The answer's version decides which parser has to accept it: system events have their own.
    if (answer.version != Version::SystemEvent && !peek_pdu(answer.data)) __builtin_trap();
    if (answer.version == Version::SystemEvent && !parse_system_event(answer.data)) __builtin_trap();
    if (c.image(1)->size() != image_size) __builtin_trap();
    return 0;
}
