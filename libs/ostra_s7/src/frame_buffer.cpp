/*
 * Reassembles TPKT frames from a byte stream: the caller receives into the span from prepare,
 * reports the count with commit, then calls next until it yields no frame.
 */
#include "frame_buffer.hpp"

#include <algorithm>

namespace ostra::s7::wire {

std::span<std::uint8_t> FrameBuffer::prepare(std::size_t min_free) {
    if (begin_ == end_) begin_ = end_ = 0;
    // If next found a 3000-byte frame with 100 bytes buffered, this asks for the other 2900, so
    // one receive can complete it.
    const std::size_t missing = need_ > buffered() ? need_ - buffered() : 0;
    const std::size_t want = std::max(min_free, missing);
    if (buf_.size() - end_ < want) {
        std::copy(buf_.begin() + std::ptrdiff_t(begin_), buf_.begin() + std::ptrdiff_t(end_), buf_.begin());
        end_ -= begin_;
        begin_ = 0;
        if (buf_.size() - end_ < want) buf_.resize(end_ + want);
    }
    return std::span(buf_).subspan(end_);
}

std::expected<std::optional<ByteSpan>, TpktError> FrameBuffer::next() {
    if (buffered() < kTpktHeaderSize) return std::nullopt;
    auto len = tpkt_length(ByteSpan(buf_).subspan(begin_, kTpktHeaderSize));
    if (!len) return std::unexpected(len.error());
    if (buffered() < *len) {
        need_ = *len;
        return std::nullopt;
    }
    need_ = 0;
    ByteSpan frame = ByteSpan(buf_).subspan(begin_, *len);
    begin_ += *len;
    return frame;
}

}  // namespace ostra::s7::wire
