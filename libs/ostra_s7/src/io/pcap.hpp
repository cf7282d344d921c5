#pragma once
// The classic capture file format: a file header, then one record per packet,
// each an Ethernet frame around IPv4 and TCP headers and the bytes of one
// segment. Pure functions: bytes out, no I/O. pcap's own headers are
// little-endian (the magic number says so); the packets' headers big-endian.
#include <array>
#include <cstdint>

#include "wire/bytes.hpp"

namespace ostra::s7::wire {

struct PcapEndpoint {
    std::array<std::uint8_t, 4> ipv4{};
    std::uint16_t port = 0;
    bool operator==(const PcapEndpoint&) const = default;
};

enum : std::uint8_t {
    kTcpFin = 0x01,  // the sender has no more to send
    kTcpSyn = 0x02,  // opens a direction, its first sequence number
    kTcpPsh = 0x08,  // data to hand on at once
    kTcpAck = 0x10,  // the acknowledgement number is valid
};

enum : std::uint32_t {
    kPcapMagic = 0xA1B2C3D4,      // microsecond time stamps
    kLinkTypeEthernet = 1,        // records start with an Ethernet header
    kPcapSnapLength = 262144,     // the longest record a reader must accept
};

// The 24-byte file header.
Bytes pcap_file_header();

struct PcapSegment {
    PcapEndpoint from, to;
    std::uint32_t seq = 0, ack = 0;
    std::uint8_t flags = 0;
    ByteSpan payload;
    std::uint64_t time_us = 0;  // since the epoch
};
// One record: its header, Ethernet, IPv4 and TCP headers with valid checksums, then the payload
// (at most 65495 bytes, what one IPv4 packet carries beside the headers).
Bytes pcap_record(const PcapSegment& segment);

// One TCP connection as records: the handshake, each side's bytes with
// consistent sequence and acknowledgement numbers, and the close.
class TcpCapture {
public:
    // Bytes of one segment; longer sends become several, as on an Ethernet.
    static constexpr std::size_t kSegmentSize = 1460;

    TcpCapture(PcapEndpoint client, PcapEndpoint server);
    Bytes open(std::uint64_t time_us);
    Bytes data(bool from_client, ByteSpan payload, std::uint64_t time_us);
    Bytes close(std::uint64_t time_us);

private:
    PcapEndpoint client_, server_;
    std::uint32_t client_next_ = 0x00010000, server_next_ = 0x20000000;
};

}  // namespace ostra::s7::wire
