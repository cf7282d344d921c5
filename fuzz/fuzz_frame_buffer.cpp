// Frame splitting fed a byte stream in chunks whose sizes come from the input.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "io/frame_buffer.hpp"

using namespace ostra::s7::wire;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // Adding one gives chunks of 1 to 256 bytes. A chunk of zero would never advance fed, and the
    // loop would not end.
    const std::size_t chunk = std::size_t(data[0]) + 1;
    const std::uint8_t* stream = data + 1;
    const std::size_t total = size - 1;
    FrameBuffer fb;
    std::size_t fed = 0, handed_out = 0;
    for (;;) {
        auto f = fb.next();
        if (!f) return 0;
        if (*f) {
            const auto& frame = **f;
            // The length is big-endian and counts the header too: bytes 0x01 and 0x2C mean a frame
            // of 300 bytes.
            const std::size_t len = (std::size_t(frame[2]) << 8) | frame[3];
            if (frame.size() != len || frame[0] != 3) __builtin_trap();
            if (!std::equal(frame.begin(), frame.end(), stream + handed_out)) __builtin_trap();
            handed_out += len;
            continue;
        }
        // Reached only when next() has no whole frame left, so the final count is taken after all
        // complete frames are out.
        if (fed == total) break;
        auto space = fb.prepare(chunk);
        // Bounded by the room prepare() gave and by what is left of the stream, so the last chunk
        // may be shorter.
        const std::size_t n = std::min({chunk, space.size(), total - fed});
        std::copy_n(stream + fed, n, space.begin());
        fb.commit(n);
        fed += n;
    }
    // Each byte fed was either handed out in a frame or is still buffered; a lost or repeated byte
    // breaks the sum.
    if (handed_out + fb.buffered() != total) __builtin_trap();
    return 0;
}
