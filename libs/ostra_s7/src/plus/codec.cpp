#include "ostra/s7/plus/codec.hpp"

namespace ostra::s7::plus {

namespace {

// Groups of 7 bits, most significant first, in `groups` octets.
void put_groups(Bytes& out, std::uint64_t v, int groups) {
    for (int i = groups - 1; i >= 0; --i) {
        const auto g = std::uint8_t((v >> (7 * i)) & 0x7F);
        out.push_back(i ? std::uint8_t(g | 0x80) : g);
    }
}

}  // namespace

void put_vlq32(Bytes& out, std::uint32_t v) {
    int groups = 1;
    while (groups < 5 && (std::uint64_t(v) >> (7 * groups)) != 0) ++groups;
    put_groups(out, v, groups);
}

void put_vlq64(Bytes& out, std::uint64_t v) {
    // Above 56 bits the 9-octet form: eight 7-bit groups, then the low 8 bits whole.
    if (v >> 56) {
        const std::uint64_t high = v >> 8;
        for (int i = 7; i >= 0; --i) out.push_back(std::uint8_t(((high >> (7 * i)) & 0x7F) | 0x80));
        out.push_back(std::uint8_t(v));
        return;
    }
    int groups = 1;
    while ((v >> (7 * groups)) != 0) ++groups;
    put_groups(out, v, groups);
}

namespace {

// The fewest groups whose 7n bits hold v as two's complement.
int signed_groups(std::int64_t v, int max_groups) {
    for (int n = 1; n < max_groups; ++n) {
        const std::int64_t lo = -(std::int64_t(1) << (7 * n - 1));
        const std::int64_t hi = (std::int64_t(1) << (7 * n - 1)) - 1;
        if (v >= lo && v <= hi) return n;
    }
    return max_groups;
}

}  // namespace

void put_svlq32(Bytes& out, std::int32_t v) { put_groups(out, std::uint64_t(std::int64_t(v)), signed_groups(v, 5)); }

void put_svlq64(Bytes& out, std::int64_t v) {
    const int n = signed_groups(v, 9);
    if (n < 9) {
        put_groups(out, std::uint64_t(v), n);
        return;
    }
    const std::uint64_t high = std::uint64_t(v) >> 8;
    for (int i = 7; i >= 0; --i) out.push_back(std::uint8_t(((high >> (7 * i)) & 0x7F) | 0x80));
    out.push_back(std::uint8_t(v));
}

std::optional<std::uint8_t> Reader::u8() {
    if (remaining() < 1) return std::nullopt;
    return bytes_[pos_++];
}
std::optional<std::uint8_t> Reader::peek() const {
    if (remaining() < 1) return std::nullopt;
    return bytes_[pos_];
}
std::optional<std::uint16_t> Reader::be16() {
    if (remaining() < 2) return std::nullopt;
    const auto v = std::uint16_t((bytes_[pos_] << 8) | bytes_[pos_ + 1]);
    pos_ += 2;
    return v;
}
std::optional<std::uint32_t> Reader::be32() {
    if (remaining() < 4) return std::nullopt;
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | bytes_[pos_ + i];
    pos_ += 4;
    return v;
}
std::optional<std::uint64_t> Reader::be64() {
    if (remaining() < 8) return std::nullopt;
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | bytes_[pos_ + i];
    pos_ += 8;
    return v;
}
std::optional<std::uint16_t> Reader::le16() {
    if (remaining() < 2) return std::nullopt;
    const auto v = std::uint16_t(bytes_[pos_] | (bytes_[pos_ + 1] << 8));
    pos_ += 2;
    return v;
}
std::optional<std::uint32_t> Reader::le32() {
    if (remaining() < 4) return std::nullopt;
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | bytes_[pos_ + i];
    pos_ += 4;
    return v;
}

std::optional<std::uint32_t> Reader::vlq32() {
    const std::size_t start = pos_;
    std::uint64_t v = 0;
    for (int i = 0; i < 5; ++i) {
        auto b = u8();
        if (!b) break;
        v = (v << 7) | (*b & 0x7F);
        if (!(*b & 0x80)) {
            if (v > 0xFFFFFFFFull) break;
            return std::uint32_t(v);
        }
    }
    pos_ = start;
    return std::nullopt;
}

std::optional<std::uint64_t> Reader::vlq64() {
    const std::size_t start = pos_;
    std::uint64_t v = 0;
    for (int i = 0; i < 9; ++i) {
        auto b = u8();
        if (!b) break;
        if (i == 8) return (v << 8) | *b;
        v = (v << 7) | (*b & 0x7F);
        if (!(*b & 0x80)) return v;
    }
    pos_ = start;
    return std::nullopt;
}

std::optional<std::int32_t> Reader::svlq32() {
    const std::size_t start = pos_;
    std::int64_t v = 0;
    for (int i = 0; i < 5; ++i) {
        auto b = u8();
        if (!b) break;
        if (i == 0) v = (*b & 0x40) ? -64 + (*b & 0x3F) : (*b & 0x3F);
        else v = v * 128 + (*b & 0x7F);
        if (!(*b & 0x80)) {
            if (v < INT32_MIN || v > INT32_MAX) break;
            return std::int32_t(v);
        }
    }
    pos_ = start;
    return std::nullopt;
}

std::optional<std::int64_t> Reader::svlq64() {
    const std::size_t start = pos_;
    std::uint64_t v = 0;
    for (int i = 0; i < 9; ++i) {
        auto b = u8();
        if (!b) break;
        if (i == 0) v = (*b & 0x40) ? std::uint64_t(std::int64_t(-64 + (*b & 0x3F))) : std::uint64_t(*b & 0x3F);
        else if (i == 8) return std::int64_t((v << 8) | *b);
        else v = (v << 7) | (*b & 0x7F);
        if (!(*b & 0x80)) return std::int64_t(v);
    }
    pos_ = start;
    return std::nullopt;
}

std::optional<ByteSpan> Reader::take(std::size_t n) {
    if (remaining() < n) return std::nullopt;
    auto s = bytes_.subspan(pos_, n);
    pos_ += n;
    return s;
}

Writer& Writer::be16(std::uint16_t v) {
    out_.push_back(std::uint8_t(v >> 8));
    out_.push_back(std::uint8_t(v));
    return *this;
}
Writer& Writer::be32(std::uint32_t v) {
    be16(std::uint16_t(v >> 16));
    return be16(std::uint16_t(v));
}
Writer& Writer::be64(std::uint64_t v) {
    be32(std::uint32_t(v >> 32));
    return be32(std::uint32_t(v));
}
Writer& Writer::le16(std::uint16_t v) {
    out_.push_back(std::uint8_t(v));
    out_.push_back(std::uint8_t(v >> 8));
    return *this;
}
Writer& Writer::le32(std::uint32_t v) {
    le16(std::uint16_t(v));
    return le16(std::uint16_t(v >> 16));
}

}  // namespace ostra::s7::plus
