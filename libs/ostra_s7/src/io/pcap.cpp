/*
 * Builds a pcap capture of a TCP conversation from payloads alone, inventing the Ethernet, IPv4
 * and TCP headers around them. TcpCapture tracks the next sequence number of each side and has
 * pcap_record wrap every segment. The file header must come first, then the bytes of open, data
 * and close in call order, because each call advances the numbers the next one uses.
 */
#include "io/pcap.hpp"

#include <algorithm>

namespace ostra::s7::wire {

namespace {
constexpr std::size_t kIpv4Header = 20, kTcpHeader = 20;
constexpr std::uint16_t kEtherTypeIpv4 = 0x0800;
constexpr std::uint8_t kIpProtocolTcp = 6;

// Low byte first, for the pcap headers only; packet checksums are stored high byte first.
void le16(Bytes& out, std::uint16_t v) {
    out.push_back(std::uint8_t(v));
    out.push_back(std::uint8_t(v >> 8));
}
void le32(Bytes& out, std::uint32_t v) {
    le16(out, std::uint16_t(v));
    le16(out, std::uint16_t(v >> 16));
}

// The Internet checksum: the ones' complement of the ones' complement sum of 16-bit words.
std::uint16_t internet_checksum(ByteSpan a, ByteSpan b = {}) {
    std::uint32_t sum = 0;
    // The index runs on from a into b, so both are summed as one sequence. An odd last byte counts
    // as the high half of a word, as if a zero followed.
    std::size_t i = 0;
    auto add = [&](std::uint8_t byte) {
        sum += (i++ % 2 == 0) ? std::uint32_t(byte) << 8 : byte;
    };
    for (auto x : a) add(x);
    for (auto x : b) add(x);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return std::uint16_t(~sum);
}

// A locally administered MAC address per IPv4 address, so each host keeps one.
void put_mac(ByteWriter& w, const PcapEndpoint& e) {
    w.u8(0x02).u8(0x00).bytes(e.ipv4);
}
}  // namespace

Bytes pcap_file_header() {
    Bytes out;
    le32(out, kPcapMagic);
    le16(out, 2);  // version 2.4
    le16(out, 4);
    le32(out, 0);  // time zone offset
    le32(out, 0);  // accuracy of time stamps
    le32(out, kPcapSnapLength);
    le32(out, kLinkTypeEthernet);
    return out;
}

Bytes pcap_record(const PcapSegment& s) {
    // The IPv4 total length has 16 bits, so at most 65535 - 40 = 65495 payload bytes fit; the rest
    // is cut off.
    const std::size_t payload = std::min<std::size_t>(s.payload.size(), 65535 - kIpv4Header - kTcpHeader);
    ByteWriter packet;
    put_mac(packet, s.to);
    put_mac(packet, s.from);
    packet.u16(kEtherTypeIpv4);

    const auto ip_at = packet.size();
    // 0x45 is IP version 4 with a header of 5 words of 4 bytes, matching kIpv4Header.
    packet.u8(0x45).u8(0).u16(std::uint16_t(kIpv4Header + kTcpHeader + payload));
    packet.u16(0).u16(0x4000);  // identification; do not fragment
    // The checksum field must be zero while the header is summed; the result is patched in at
    // offset 10 below.
    packet.u8(64).u8(kIpProtocolTcp).u16(0);
    packet.bytes(s.from.ipv4).bytes(s.to.ipv4);

    const auto tcp_at = packet.size();
    packet.u16(s.from.port).u16(s.to.port).u32(s.seq).u32(s.ack);
    // The header length sits in the upper half of the byte: 20 / 4 = 5 gives 0x50. The first zero
    // after the window is the checksum, filled in later at offset 16.
    packet.u8(std::uint8_t((kTcpHeader / 4) << 4)).u8(s.flags).u16(65535).u16(0).u16(0);
    packet.bytes(s.payload.first(payload));
    Bytes bytes = packet.take();

    const auto ip_sum = internet_checksum(std::span(bytes).subspan(ip_at, kIpv4Header));
    bytes[ip_at + 10] = std::uint8_t(ip_sum >> 8);
    bytes[ip_at + 11] = std::uint8_t(ip_sum);
    // The TCP checksum covers a pseudo header of both addresses, the protocol and the TCP length.
    ByteWriter pseudo;
    pseudo.bytes(s.from.ipv4).bytes(s.to.ipv4).u8(0).u8(kIpProtocolTcp).u16(std::uint16_t(kTcpHeader + payload));
    const auto pseudo_bytes = pseudo.take();
    const auto tcp_sum = internet_checksum(pseudo_bytes, std::span(bytes).subspan(tcp_at));
    bytes[tcp_at + 16] = std::uint8_t(tcp_sum >> 8);
    bytes[tcp_at + 17] = std::uint8_t(tcp_sum);

    Bytes out;
    out.reserve(16 + bytes.size());
    // A time of 1500000 is stored as 1 second and 500000 microseconds.
    le32(out, std::uint32_t(s.time_us / 1000000));
    le32(out, std::uint32_t(s.time_us % 1000000));
    le32(out, std::uint32_t(bytes.size()));
    le32(out, std::uint32_t(bytes.size()));
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

TcpCapture::TcpCapture(PcapEndpoint client, PcapEndpoint server) : client_(client), server_(server) {}

// A SYN takes up one sequence number, so the server acknowledges client_next_ + 1 and both
// counters advance before the final ACK.
Bytes TcpCapture::open(std::uint64_t t) {
    Bytes out = pcap_record({client_, server_, client_next_, 0, kTcpSyn, {}, t});
    auto add = [&](const Bytes& r) { out.insert(out.end(), r.begin(), r.end()); };
    add(pcap_record({server_, client_, server_next_, client_next_ + 1, kTcpSyn | kTcpAck, {}, t}));
    ++client_next_;
    ++server_next_;
    add(pcap_record({client_, server_, client_next_, server_next_, kTcpAck, {}, t}));
    return out;
}

// Only the sender's number moves, by the bytes of each piece, while the acknowledgement stays
// fixed. An empty payload produces no record.
Bytes TcpCapture::data(bool from_client, ByteSpan payload, std::uint64_t t) {
    Bytes out;
    auto& next = from_client ? client_next_ : server_next_;
    const auto& ack = from_client ? server_next_ : client_next_;
    for (std::size_t at = 0; at < payload.size(); at += kSegmentSize) {
        const auto piece = payload.subspan(at, std::min(kSegmentSize, payload.size() - at));
        const auto r = pcap_record({from_client ? client_ : server_, from_client ? server_ : client_, next, ack,
                                    std::uint8_t(kTcpPsh | kTcpAck), piece, t});
        out.insert(out.end(), r.begin(), r.end());
        next += std::uint32_t(piece.size());
    }
    return out;
}

// The client always closes first. Each FIN takes up one sequence number, so the counter advances
// before the other side acknowledges it.
Bytes TcpCapture::close(std::uint64_t t) {
    Bytes out = pcap_record({client_, server_, client_next_, server_next_, kTcpFin | kTcpAck, {}, t});
    auto add = [&](const Bytes& r) { out.insert(out.end(), r.begin(), r.end()); };
    ++client_next_;
    add(pcap_record({server_, client_, server_next_, client_next_, kTcpFin | kTcpAck, {}, t}));
    ++server_next_;
    add(pcap_record({client_, server_, client_next_, server_next_, kTcpAck, {}, t}));
    return out;
}

}  // namespace ostra::s7::wire
