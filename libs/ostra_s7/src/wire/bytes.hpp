#pragma once
// Bounds-checked big-endian reading and writing over byte spans.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace ostra::s7::wire {

using Bytes = std::vector<std::uint8_t>;
using ByteSpan = std::span<const std::uint8_t>;

inline std::uint16_t be16(ByteSpan b, std::size_t at) {
    return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}
inline std::uint32_t be32(ByteSpan b, std::size_t at) {
    return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) |
           (std::uint32_t(b[at + 2]) << 8) | std::uint32_t(b[at + 3]);
}

// A reader over one received PDU; every read checks the remaining length.
class ByteReader {
public:
    explicit ByteReader(ByteSpan bytes) : bytes_(bytes) {}
    std::optional<std::uint8_t> u8() {
        if (remaining() < 1) return std::nullopt;
        return bytes_[pos_++];
    }
    std::optional<std::uint16_t> u16() {
        if (remaining() < 2) return std::nullopt;
        auto v = be16(bytes_, pos_);
        pos_ += 2;
        return v;
    }
    std::optional<std::uint32_t> u24() {
        if (remaining() < 3) return std::nullopt;
        std::uint32_t v = (std::uint32_t(bytes_[pos_]) << 16) | (std::uint32_t(bytes_[pos_ + 1]) << 8) | bytes_[pos_ + 2];
        pos_ += 3;
        return v;
    }
    std::optional<ByteSpan> take(std::size_t n) {
        if (remaining() < n) return std::nullopt;
        auto s = bytes_.subspan(pos_, n);
        pos_ += n;
        return s;
    }
    bool skip(std::size_t n) { return take(n).has_value(); }
    std::size_t remaining() const { return bytes_.size() - pos_; }
    std::size_t position() const { return pos_; }

private:
    ByteSpan bytes_;
    std::size_t pos_ = 0;
};

// Appends big-endian numbers to a growing buffer.
class ByteWriter {
public:
    ByteWriter() = default;
    // Writes into a buffer handed back by take(), keeping its capacity.
    explicit ByteWriter(Bytes&& reuse) : out_(std::move(reuse)) { out_.clear(); }
    ByteWriter& u8(std::uint8_t v) { out_.push_back(v); return *this; }
    ByteWriter& u16(std::uint16_t v) { out_.push_back(std::uint8_t(v >> 8)); out_.push_back(std::uint8_t(v)); return *this; }
    ByteWriter& u24(std::uint32_t v) { out_.push_back(std::uint8_t(v >> 16)); return u16(std::uint16_t(v)); }
    ByteWriter& u32(std::uint32_t v) { u16(std::uint16_t(v >> 16)); return u16(std::uint16_t(v)); }
    ByteWriter& bytes(ByteSpan b) { out_.insert(out_.end(), b.begin(), b.end()); return *this; }
    ByteWriter& text(std::string_view s) { out_.insert(out_.end(), s.begin(), s.end()); return *this; }
    ByteWriter& zeros(std::size_t n) { out_.insert(out_.end(), n, 0); return *this; }
    // Overwrites a 16-bit field already written, for lengths known only at the end.
    void patch16(std::size_t at, std::uint16_t v) { out_[at] = std::uint8_t(v >> 8); out_[at + 1] = std::uint8_t(v); }
    // Appends n zero bytes and returns them, for a caller that fills them in place.
    std::span<std::uint8_t> extend(std::size_t n) {
        out_.resize(out_.size() + n);
        return std::span(out_).last(n);
    }
    // Drops what was written after the first n bytes.
    void truncate(std::size_t n) { if (n < out_.size()) out_.resize(n); }
    std::size_t size() const { return out_.size(); }
    Bytes take() { return std::move(out_); }

private:
    Bytes out_;
};

}  // namespace ostra::s7::wire
