// The capture codec: the file header Wireshark expects, packets with valid
// checksums, and sequence numbers that stay consistent across a whole connection.
#include <gtest/gtest.h>

#include "hex.hpp"
#include "io/pcap.hpp"

using namespace ostra::s7::wire;
using testing_support::from_hex;
using testing_support::normalize_hex;
using testing_support::to_hex;

namespace {

const PcapEndpoint kClient{{10, 0, 0, 2}, 50000};
const PcapEndpoint kPlc{{10, 0, 0, 9}, 102};

// A record split into its fields.
struct Packet {
    std::uint32_t seq, ack;
    std::uint8_t flags;
    PcapEndpoint from, to;
    Bytes payload;
    Bytes ip_header;
};

// Takes apart a run of records without a file header. Each has a 16-byte record header, then 14
// bytes of Ethernet, 20 of IP and 20 of TCP, so the payload starts at offset 54 of the packet. The
// offsets hold only for IP and TCP headers without options.
std::vector<Packet> packets(const Bytes& records) {
    std::vector<Packet> out;
    for (std::size_t at = 0; at + 16 <= records.size();) {
        // The record header is little-endian, unlike the network fields below, which are
        // big-endian.
        const std::size_t len = records[at + 8] | records[at + 9] << 8 | records[at + 10] << 16 | std::size_t(records[at + 11]) << 24;
        const ByteSpan p(records.data() + at + 16, len);
        Packet k;
        k.ip_header.assign(p.begin() + 14, p.begin() + 34);
        k.from = {{p[26], p[27], p[28], p[29]}, be16(p, 34)};
        k.to = {{p[30], p[31], p[32], p[33]}, be16(p, 36)};
        k.seq = be32(p, 38);
        k.ack = be32(p, 42);
        k.flags = p[47];
        k.payload.assign(p.begin() + 54, p.end());
        out.push_back(k);
        at += 16 + len;
    }
    return out;
}

TEST(Pcap, FileHeaderIsLittleEndianEthernet) {
    // After the magic number come version 2.4, two zero fields, a capture limit of 262144 bytes
    // and link type 1, Ethernet.
    EXPECT_EQ(to_hex(pcap_file_header()),
              normalize_hex("d4 c3 b2 a1 02 00 04 00 00 00 00 00 00 00 00 00 00 00 04 00 01 00 00 00"));
}

TEST(Pcap, RecordCarriesAddressesPortsAndAValidIpChecksum) {
    const Bytes payload = from_hex("03 00 00 07 02 f0 80");
    // The time is given in microseconds and splits into 1700000000 seconds and 123456
    // microseconds, stored as 40 e2 01 00.
    const auto record = pcap_record({kClient, kPlc, 7, 9, kTcpPsh | kTcpAck, payload, 1'700'000'000'123'456});
    // Time stamp seconds and microseconds, then both lengths: 14 + 20 + 20 + 7 bytes.
    EXPECT_EQ(to_hex(Bytes(record.begin(), record.begin() + 16)),
              normalize_hex("00 f1 53 65 40 e2 01 00 3d 00 00 00 3d 00 00 00"));
    const auto p = packets(record);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].from, kClient);
    EXPECT_EQ(p[0].to, kPlc);
    EXPECT_EQ(p[0].payload, payload);
    // Summing a header that holds its checksum gives all ones.
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < 20; i += 2) sum += be16(p[0].ip_header, i);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    EXPECT_EQ(sum, 0xFFFFu);
}

TEST(Pcap, AConnectionKeepsItsSequenceNumbersInStep) {
    TcpCapture tcp(kClient, kPlc);
    Bytes all = tcp.open(0);
    const Bytes request(22, 0x11), big(3000, 0x22);
    // The calls in a braced list run from left to right. That order matters, since each call
    // continues from the sequence numbers the one before it left.
    for (const auto& r : {tcp.data(true, request, 1), tcp.data(false, big, 2), tcp.close(3)})
        all.insert(all.end(), r.begin(), r.end());
    const auto p = packets(all);
    // SYN, SYN-ACK, ACK; the request; the answer in three segments; FIN, FIN, ACK.
    ASSERT_EQ(p.size(), 10u);
    EXPECT_EQ(p[0].flags, kTcpSyn);
    EXPECT_EQ(p[1].flags, kTcpSyn | kTcpAck);
    // A SYN takes up one sequence number although it carries no data, so the acknowledgement and
    // the first data byte are both one further on.
    EXPECT_EQ(p[1].ack, p[0].seq + 1);
    EXPECT_EQ(p[2].ack, p[1].seq + 1);
    const auto client_data = p[3].seq, server_data = p[4].seq;
    EXPECT_EQ(client_data, p[0].seq + 1);
    EXPECT_EQ(server_data, p[1].seq + 1);
    // The answer acknowledges the 22 request bytes.
    EXPECT_EQ(p[4].ack, client_data + 22);
    EXPECT_EQ(p[4].payload.size(), TcpCapture::kSegmentSize);
    EXPECT_EQ(p[5].seq, server_data + TcpCapture::kSegmentSize);
    // The last segment carries what two full ones leave of the 3000 bytes.
    EXPECT_EQ(p[6].payload.size(), 3000 - 2 * TcpCapture::kSegmentSize);
    EXPECT_EQ(p[7].flags, kTcpFin | kTcpAck);
    EXPECT_EQ(p[7].seq, client_data + 22);
    EXPECT_EQ(p[8].seq, server_data + 3000);
    // The server's FIN also takes up one number, hence 3000 + 1.
    EXPECT_EQ(p[9].ack, server_data + 3001);
}

}  // namespace
