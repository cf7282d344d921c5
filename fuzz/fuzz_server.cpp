// The simulator's request handling fed whole frames, as one connection would
// send them: whatever arrives, it answers with a whole frame or closes.
#include <cstddef>
#include <cstdint>

#include "io/frame_buffer.hpp"
#include "sim/server_handler.hpp"

using namespace ostra::s7;
using namespace ostra::s7::wire;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Small memory limit so that growing images stays cheap while still being exercised.
    sim::Plc plc(std::size_t(1) << 20);
    sim::Session session;
    Bytes out;
    FrameBuffer frames;
    auto space = frames.prepare(size);
    std::copy_n(data, size, space.begin());
    frames.commit(size);
    for (;;) {
        auto f = frames.next();
        if (!f || !*f) return 0;
        const ByteSpan payload = (**f).subspan(kTpktHeaderSize);
        if (sim::answer_payload(session, payload, plc, out) == sim::Verdict::Close) return 0;
        if (out.size() < kTpktHeaderSize || out[0] != kTpktVersion) __builtin_trap();
        if (((std::size_t(out[2]) << 8) | out[3]) != out.size()) __builtin_trap();
    }
}
