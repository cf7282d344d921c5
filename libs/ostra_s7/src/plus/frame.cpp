#include "ostra/s7/plus/frame.hpp"

#include <algorithm>
#include <string>

namespace ostra::s7::plus {

namespace {

// A SystemEvent's data is four fixed-width numbers and no trailer.
constexpr std::size_t kHeaderSize = 4;
constexpr std::size_t kTrailerSize = 4;

bool is_trailer(ByteSpan b, std::size_t at, std::uint8_t version) {
    return b.size() >= at + kTrailerSize && b[at] == kFrameMagic && b[at + 1] == version && b[at + 2] == 0 && b[at + 3] == 0;
}

}  // namespace

Result<Fragment> parse_fragment(ByteSpan bytes, FrameSource source) {
    const bool stream = source == FrameSource::Stream;
    auto need_more = [] { return std::unexpected(CodecError{Fault::NeedMore, "the frame is incomplete"}); };
    if (bytes.size() < kHeaderSize) {
        if (stream) return need_more();
        return malformed("a frame of " + std::to_string(bytes.size()) + " bytes is shorter than its header");
    }
    if (bytes[0] != kFrameMagic) return malformed("the frame does not start with 0x72");
    const std::uint8_t version = bytes[1];
    if (version != 1 && version != 2 && version != 3 && version != 0xFE)
        return malformed("unknown frame version " + std::to_string(version));
    const std::size_t length = std::size_t(bytes[2] << 8 | bytes[3]);
    if (length == 0) return malformed("a frame with no data");
    const std::size_t end = kHeaderSize + length;
    if (bytes.size() < end) {
        if (stream) return need_more();
        return malformed("the frame says " + std::to_string(length) + " bytes of data but holds " +
                         std::to_string(bytes.size() - kHeaderSize));
    }
    Fragment f{version, bytes.subspan(kHeaderSize, length), false, end};
    if (version == 0xFE) {
        f.last = true;
    } else if (is_trailer(bytes, end, version)) {
        f.last = true;
        f.size = end + kTrailerSize;
    } else if (stream && bytes.size() < end + kTrailerSize) {
        // Whether a trailer or the next frame follows is not known yet.
        return need_more();
    }
    if (!stream && f.size != bytes.size()) return malformed("bytes follow the frame in its data unit");
    return f;
}

Result<std::optional<Pdu>> PduAssembler::add(const Fragment& fragment) {
    if (version_ && *version_ != fragment.version) {
        version_.reset();
        data_.clear();
        return malformed("a frame of another version came in the middle of a PDU");
    }
    if (data_.size() + fragment.data.size() > max_bytes_) {
        version_.reset();
        data_.clear();
        return malformed("the PDU is longer than " + std::to_string(max_bytes_) + " bytes");
    }
    version_ = fragment.version;
    data_.insert(data_.end(), fragment.data.begin(), fragment.data.end());
    if (!fragment.last) return std::optional<Pdu>{};
    Pdu pdu{*version_, std::move(data_)};
    version_.reset();
    data_.clear();
    return std::optional<Pdu>{std::move(pdu)};
}

std::vector<Bytes> frame_pdu(Version version, ByteSpan data, std::size_t max_data) {
    max_data = std::clamp<std::size_t>(max_data, 1, 0xFFFF);
    const auto v = std::uint8_t(version);
    std::vector<Bytes> frames;
    std::size_t at = 0;
    do {
        const std::size_t n = std::min(max_data, data.size() - at);
        Writer w;
        w.u8(kFrameMagic).u8(v).be16(std::uint16_t(n)).bytes(data.subspan(at, n));
        at += n;
        if (at == data.size() && version != Version::SystemEvent) w.u8(kFrameMagic).u8(v).be16(0);
        frames.push_back(w.take());
    } while (at < data.size());
    return frames;
}

Bytes frame_single(Version version, ByteSpan data) {
    Bytes out;
    for (auto& f : frame_pdu(version, data)) out.insert(out.end(), f.begin(), f.end());
    return out;
}

}  // namespace ostra::s7::plus
