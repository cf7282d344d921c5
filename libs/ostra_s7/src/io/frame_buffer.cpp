/*
 * Cuts a byte stream into TPKT frames through rounds of prepare, commit and next, holding unread
 * bytes between begin_ and end_ and reusing the space before them.
 */
#include "io/frame_buffer.hpp"

#include <algorithm>

namespace ostra::s7::wire {

std::span<std::uint8_t> FrameBuffer::prepare(std::size_t min_free) {
    if (begin_ == end_) {
        begin_ = end_ = 0;
        // A large frame passed: give its memory back rather than keep it for an idle peer.
        if (buf_.capacity() > 4 * kReceiveChunk) Bytes().swap(buf_);
    }
    if (buf_.size() - end_ < min_free) {
        std::copy(buf_.begin() + std::ptrdiff_t(begin_), buf_.begin() + std::ptrdiff_t(end_), buf_.begin());
        end_ -= begin_;
        begin_ = 0;
        if (buf_.size() - end_ < min_free) buf_.resize(end_ + min_free);
    }
    return std::span(buf_).subspan(end_);
}

std::expected<std::optional<ByteSpan>, TpktError> FrameBuffer::next() {
    if (buffered() < kTpktHeaderSize) return std::nullopt;
    auto len = tpkt_length(ByteSpan(buf_).subspan(begin_, kTpktHeaderSize));
    // A bad length leaves begin_ where it is, so further calls report the same error until clear
    // is called.
    if (!len) return std::unexpected(len.error());
    if (buffered() < *len) return std::nullopt;
    ByteSpan frame = ByteSpan(buf_).subspan(begin_, *len);
    begin_ += *len;
    return frame;
}

}  // namespace ostra::s7::wire
