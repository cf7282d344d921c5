#pragma once
// Splits a received byte stream into whole TPKT frames. Pure: the caller does
// the receiving, so this can be fed any byte sequence in any chunking.
#include <expected>
#include <optional>

#include "wire/bytes.hpp"
#include "wire/frames.hpp"

namespace ostra::s7::wire {

class FrameBuffer {
public:
    enum : std::size_t {
        kReceiveChunk = 4096,  // room offered per receive; a frame's declared length never sizes the buffer
    };

    // Room for the next receive: at least min_free bytes. The buffer grows only
    // as bytes actually arrive, so a peer that announces 64 KiB and sends 4
    // costs 4 KiB. Invalidates frames returned earlier.
    std::span<std::uint8_t> prepare(std::size_t min_free = kReceiveChunk);
    void commit(std::size_t n) { end_ += n; }
    // Bytes received and not yet handed out as frames.
    std::size_t buffered() const { return end_ - begin_; }
    // The next whole frame, TPKT header included; nullopt while bytes are missing.
    std::expected<std::optional<ByteSpan>, TpktError> next();
    // Forgets everything buffered, for a stream that is out of step.
    void clear() { begin_ = end_ = 0; }
    // Memory held now, for tests and figures.
    std::size_t capacity() const { return buf_.capacity(); }

private:
    Bytes buf_;
    std::size_t begin_ = 0, end_ = 0;
};

}  // namespace ostra::s7::wire
