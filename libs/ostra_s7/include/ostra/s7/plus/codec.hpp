#pragma once
// The symbolic protocol's byte-level vocabulary: a bounds-checked reader and a
// writer with the protocol's variable-length integers, and the decode error.
// Pure; no I/O, so every codec built on it can be fuzzed.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostra::s7::plus {

using Bytes = std::vector<std::uint8_t>;
using ByteSpan = std::span<const std::uint8_t>;

enum class Fault : std::uint8_t {
    NeedMore,     // the bytes end before the message does; more may come
    Malformed,    // the bytes break the protocol's form
    Unsupported,  // a well-formed form this codec does not handle
    Invalid,      // a value to encode that the protocol cannot carry
};

struct CodecError {
    Fault fault = Fault::Malformed;
    std::string text;  // what a user or a log reads
    bool operator==(const CodecError&) const = default;
};

template <class T>
using Result = std::expected<T, CodecError>;

inline std::unexpected<CodecError> malformed(std::string text) { return std::unexpected(CodecError{Fault::Malformed, std::move(text)}); }
inline std::unexpected<CodecError> unsupported(std::string text) { return std::unexpected(CodecError{Fault::Unsupported, std::move(text)}); }
inline std::unexpected<CodecError> invalid(std::string text) { return std::unexpected(CodecError{Fault::Invalid, std::move(text)}); }

// Variable-length integers: 7 bits an octet, most significant group first, bit 7
// "more follows". The 64-bit forms carry 8 full bits in a 9th octet. The signed
// forms keep the sign in bit 6 of the first octet. Writers use the shortest form,
// as every sender seen does.
void put_vlq32(Bytes& out, std::uint32_t v);
void put_vlq64(Bytes& out, std::uint64_t v);
void put_svlq32(Bytes& out, std::int32_t v);
void put_svlq64(Bytes& out, std::int64_t v);

// A reader over one message; every read checks the remaining length. Reads past
// the end give nullopt; the caller turns that into a CodecError naming the field.
class Reader {
public:
    explicit Reader(ByteSpan bytes) : bytes_(bytes) {}
    std::optional<std::uint8_t> u8();
    std::optional<std::uint8_t> peek() const;
    std::optional<std::uint16_t> be16();
    std::optional<std::uint32_t> be32();
    std::optional<std::uint64_t> be64();
    std::optional<std::uint16_t> le16();
    std::optional<std::uint32_t> le32();
    // VLQs: nullopt also when the form is too long for the width.
    std::optional<std::uint32_t> vlq32();
    std::optional<std::uint64_t> vlq64();
    std::optional<std::int32_t> svlq32();
    std::optional<std::int64_t> svlq64();
    std::optional<ByteSpan> take(std::size_t n);
    std::size_t remaining() const { return bytes_.size() - pos_; }
    std::size_t position() const { return pos_; }
    ByteSpan rest() const { return bytes_.subspan(pos_); }

private:
    ByteSpan bytes_;
    std::size_t pos_ = 0;
};

// Appends to a growing buffer: big-endian fixed fields unless named little-endian.
class Writer {
public:
    Writer& u8(std::uint8_t v) { out_.push_back(v); return *this; }
    Writer& be16(std::uint16_t v);
    Writer& be32(std::uint32_t v);
    Writer& be64(std::uint64_t v);
    Writer& le16(std::uint16_t v);
    Writer& le32(std::uint32_t v);
    Writer& vlq32(std::uint32_t v) { put_vlq32(out_, v); return *this; }
    Writer& vlq64(std::uint64_t v) { put_vlq64(out_, v); return *this; }
    Writer& svlq32(std::int32_t v) { put_svlq32(out_, v); return *this; }
    Writer& svlq64(std::int64_t v) { put_svlq64(out_, v); return *this; }
    Writer& bytes(ByteSpan b) { out_.insert(out_.end(), b.begin(), b.end()); return *this; }
    Writer& text(std::string_view s) { out_.insert(out_.end(), s.begin(), s.end()); return *this; }
    Writer& zeros(std::size_t n) { out_.insert(out_.end(), n, 0); return *this; }
    void patch_be16(std::size_t at, std::uint16_t v) { out_[at] = std::uint8_t(v >> 8); out_[at + 1] = std::uint8_t(v); }
    std::size_t size() const { return out_.size(); }
    Bytes& buffer() { return out_; }
    Bytes take() { return std::move(out_); }

private:
    Bytes out_;
};

}  // namespace ostra::s7::plus
