#pragma once
// Splits a received byte stream into whole TPKT frames. Pure: the caller does
// the receiving, so this can be fed any byte sequence in any chunking.
#include <expected>
#include <optional>

#include "bytes.hpp"
#include "frames.hpp"

namespace ostra::s7::wire {

class FrameBuffer {
public:
    // Room for the next receive: at least min_free bytes, and enough for the
    // frame being assembled. Invalidates frames returned earlier.
    std::span<std::uint8_t> prepare(std::size_t min_free = 1024);
    void commit(std::size_t n) { end_ += n; }
    // Bytes received and not yet handed out as frames.
    std::size_t buffered() const { return end_ - begin_; }
    // The next whole frame, TPKT header included; nullopt while bytes are missing.
    std::expected<std::optional<ByteSpan>, TpktError> next();
    // Forgets everything buffered, for a stream that is out of step.
    void clear() { begin_ = end_ = need_ = 0; }

private:
    Bytes buf_;
    std::size_t begin_ = 0, end_ = 0;
    std::size_t need_ = 0;  // total length of the frame being assembled, once known
};

}  // namespace ostra::s7::wire
