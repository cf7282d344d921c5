#include "ostra/s7/plus/header.hpp"

#include <algorithm>

namespace ostra::s7::plus {

namespace {

constexpr std::size_t kFillSize = 4;
constexpr std::uint8_t kDigestSize = 32;

}  // namespace

void write_header(Writer& w, const RequestHeader& h) {
    w.u8(std::uint8_t(Opcode::Request)).be16(0).be16(h.function).be16(0).be16(h.seq).be32(h.session).u8(h.flags);
}

void write_header(Writer& w, const ResponseHeader& h) {
    w.u8(std::uint8_t(Opcode::Response)).be16(0).be16(h.function).be16(0).be16(h.seq).u8(h.flags);
}

namespace {

template <class H>
Result<H> read_header(Reader& r, Opcode expected) {
    const auto op = r.u8();
    if (!op) return malformed("the PDU has no header");
    if (*op != std::uint8_t(expected)) return malformed("the PDU's opcode is " + std::to_string(*op));
    H h;
    const auto res1 = r.be16();
    const auto fn = r.be16();
    const auto res2 = r.be16();
    const auto seq = r.be16();
    if (!seq) return malformed("the PDU's header is cut short");
    (void)res1;
    (void)res2;
    h.function = *fn;
    h.seq = *seq;
    if constexpr (requires { h.session; }) {
        const auto s = r.be32();
        if (!s) return malformed("the PDU's header is cut short");
        h.session = *s;
    }
    const auto flags = r.u8();
    if (!flags) return malformed("the PDU's header is cut short");
    h.flags = *flags;
    return h;
}

}  // namespace

Result<RequestHeader> read_request_header(Reader& r) { return read_header<RequestHeader>(r, Opcode::Request); }
Result<ResponseHeader> read_response_header(Reader& r) { return read_header<ResponseHeader>(r, Opcode::Response); }

void write_tail(Writer& w, const Tail& t, bool explore_request) {
    if (t.integrity) w.vlq32(*t.integrity);
    w.zeros(kFillSize + (explore_request && t.integrity ? 1 : 0));
}

Result<Tail> read_tail(Reader& r, bool explore_request) {
    const auto rest = r.rest();
    auto all_zero = [](ByteSpan b) { return std::all_of(b.begin(), b.end(), [](std::uint8_t x) { return x == 0; }); };
    // Zeros alone: the 2013 form. Up to four of them, as some replies end early.
    if (rest.size() <= kFillSize && all_zero(rest)) {
        (void)r.take(rest.size());
        return Tail{};
    }
    Tail t;
    t.integrity = r.vlq32();
    if (!t.integrity) return malformed("the PDU's tail is not an integrity counter");
    const auto after = r.rest();
    (void)r.take(after.size());
    if ((after.size() == kFillSize || (explore_request && after.size() == kFillSize + 1)) && all_zero(after)) return t;
    if (after.size() == 1u + kDigestSize && after[0] == kDigestSize) return t;
    return malformed("the PDU has " + std::to_string(after.size()) + " unexpected bytes after its body");
}

}  // namespace ostra::s7::plus
