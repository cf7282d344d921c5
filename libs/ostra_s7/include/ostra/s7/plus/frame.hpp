#pragma once
// The symbolic protocol's frames: `72 <version> <length16> <data>`, a long PDU
// split over several frames of which only the last carries the trailer
// `72 <version> 00 00`. SystemEvent frames (version fe) are fixed-size and carry none.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "ostra/s7/plus/codec.hpp"

namespace ostra::s7::plus {

inline constexpr std::uint8_t kFrameMagic = 0x72;

// The frame's version byte.
enum class Version : std::uint8_t {
    V1 = 0x01,           // InitSSL and the first CreateObject
    V2 = 0x02,           // everything after the session is made
    V3 = 0x03,           // a 32-byte digest first; not used on the TLS route
    SystemEvent = 0xFE,  // the CPU's notice that it ends the session
};

// Where a frame's bytes end: a COTP data unit holds exactly one frame, while
// bytes taken from the TLS stream may hold part of one or several.
enum class FrameSource : std::uint8_t {
    Unit,    // the span is one whole frame
    Stream,  // the span starts with a frame and may end anywhere
};

struct Fragment {
    std::uint8_t version = 0;
    ByteSpan data;          // the PDU's bytes this frame carries
    bool last = false;      // the trailer followed (or a SystemEvent)
    std::size_t size = 0;   // bytes of the span the frame took, trailer included
};

// One frame from the start of bytes. NeedMore only from a Stream.
Result<Fragment> parse_fragment(ByteSpan bytes, FrameSource source);

struct Pdu {
    std::uint8_t version = 0;
    Bytes data;
    bool operator==(const Pdu&) const = default;
};

// Joins the frames of one PDU. A PDU larger than max_bytes is refused rather than held.
class PduAssembler {
public:
    explicit PduAssembler(std::size_t max_bytes = 1 << 20) : max_bytes_(max_bytes) {}
    // The PDU when this frame was its last; nullopt while more frames are due.
    Result<std::optional<Pdu>> add(const Fragment& fragment);
    bool idle() const { return !version_; }

private:
    std::size_t max_bytes_;
    std::optional<std::uint8_t> version_;
    Bytes data_;
};

// The frames that carry data, each at most max_data bytes long (at least 1), the
// last with the trailer. Each goes into a data unit of its own.
std::vector<Bytes> frame_pdu(Version version, ByteSpan data, std::size_t max_data = 0xFFFF);
// The same as one byte string, for a PDU that fits in one frame.
Bytes frame_single(Version version, ByteSpan data);

}  // namespace ostra::s7::plus
