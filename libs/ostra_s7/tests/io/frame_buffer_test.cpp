/*
 * Checks that a byte stream is cut into the same frames however it arrives, and that bad headers
 * are reported. A helper plays the receiving side: it takes out the frames that are ready, then
 * copies in the next chunk, until the stream ends or an error appears.
 */
#include <gtest/gtest.h>

#include "io/frame_buffer.hpp"
#include "hex.hpp"

using namespace ostra::s7::wire;
using testing_support::from_hex;
using testing_support::to_hex;

namespace {

// Feeds the stream in chunks of the given size and collects the frames.
std::vector<std::string> split(const Bytes& stream, std::size_t chunk, std::optional<TpktError>* error = nullptr) {
    FrameBuffer fb;
    std::vector<std::string> frames;
    std::size_t pos = 0;
    for (;;) {
        // There are three outcomes: an error, a frame, or an empty value that asks for more bytes.
        // Frames are drained before more is fed, because one chunk may complete several.
        auto f = fb.next();
        if (!f) {
            if (error) *error = f.error();
            return frames;
        }
        if (*f) {
            frames.push_back(to_hex(**f));
            continue;
        }
        // An unfinished frame at the end of the stream is dropped without an error.
        if (pos == stream.size()) return frames;
        auto space = fb.prepare(chunk);
        // The chunk, the space offered and the rest of the stream each limit the copy.
        const std::size_t n = std::min({chunk, space.size(), stream.size() - pos});
        std::copy_n(stream.begin() + std::ptrdiff_t(pos), n, space.begin());
        fb.commit(n);
        pos += n;
    }
}

TEST(FrameBuffer, SameFramesWhateverTheChunking) {
    Bytes big = from_hex("03 00 04 00");
    big.resize(1024, 0xAB);
    Bytes stream = from_hex("03 00 00 07 02 f0 80 03 00 00 09 02 f0 80 32 01");
    stream.insert(stream.end(), big.begin(), big.end());
    // The shortest frame is a bare header with length 4.
    stream.insert(stream.end(), {0x03, 0x00, 0x00, 0x04});
    for (std::size_t chunk : {1, 3, 7, 100, 5000}) {
        SCOPED_TRACE(chunk);
        auto frames = split(stream, chunk);
        ASSERT_EQ(frames.size(), 4u);
        EXPECT_EQ(frames[0], "03 00 00 07 02 f0 80");
        EXPECT_EQ(frames[1], "03 00 00 09 02 f0 80 32 01");
        EXPECT_EQ(frames[2], to_hex(big));
        EXPECT_EQ(frames[3], "03 00 00 04");
    }
}

TEST(FrameBuffer, HeaderErrorsAndIncompleteFrames) {
    std::optional<TpktError> error;
    // The frame ahead of the bad version byte must still come out.
    EXPECT_TRUE(split(from_hex("03 00 00 07 02 f0 80 04 00 00 10"), 2, &error).size() == 1);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, TpktError::Version);
    // The helper writes the error only on failure, so an old one would remain.
    error.reset();
    // Length 3 is less than the 4-byte header itself.
    split(from_hex("03 00 00 03"), 4, &error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, TpktError::Length);
    EXPECT_TRUE(split(from_hex("03 00 ff ff 01 02"), 4).empty()) << "a frame promised but not delivered is never handed out";
}

}  // namespace
