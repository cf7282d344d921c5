// The connection check's optimized-access finding: a data block the block list
// names but a read by address cannot reach.
#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include "hex.hpp"
#include "ostra/s7/doctor.hpp"
#include "scripted_peer.hpp"
#include "wire/block_directory.hpp"
#include "wire/user_data.hpp"
#include "wire/var_items.hpp"

using namespace ostra::s7;
using testing_support::Bytes;
using testing_support::from_hex;
using testing_support::PeerConn;
using testing_support::ScriptedPeer;

namespace {

// Runs the check to its end on an io_context of its own, so the caller gets a plain return value.
// An exception from the coroutine is rethrown in the completion handler and leaves through
// io.run(), so the dereference at the end is reached only once the report is set.
DoctorReport check(std::uint16_t port) {
    asio::io_context io;
    std::optional<DoctorReport> out;
    S7Config config;
    config.host = "127.0.0.1";
    config.port = port;
    config.timeout_ms = 2000;
    asio::co_spawn(io, run_doctor(config), [&](std::exception_ptr e, DoctorReport r) {
        if (e) std::rethrow_exception(e);
        out = std::move(r);
    });
    io.run();
    return std::move(*out);
}

// Set when the check asked for anything but a read, a status list or the block list.
std::atomic<bool> asked_to_change{false};

// Lists DB1 and DB5; DB1 reads by address, DB5 answers "object does not exist" as an optimized block does.
void serve(PeerConn& c) {
    if (!c.accept_setup()) return;
    while (auto pdu = c.read_pdu()) {
        if (auto ud = wire::parse_user_data_request(*pdu)) {
            if (ud->param.group != wire::UdGroup::Blocks && ud->param.group != wire::UdGroup::Szl) asked_to_change = true;
            if (ud->param.group == wire::UdGroup::Blocks && ud->param.subfunction == wire::kSubBlockList) {
                const wire::ListedBlock blocks[] = {{1, 0x22, 0x05}, {5, 0x22, 0x05}};
                wire::ByteWriter payload;
                wire::put_listed_blocks(payload, blocks);
                const auto list = payload.take();
                c.send_pdu(wire::build_user_data(ud->pdu_ref, wire::ud_response(ud->param, 1), {wire::kUdRcOk, 0x09, list}));
            } else {
                // Szl requests and other block requests get this fixed refusal. Bytes 4 and 5 of
                // an S7 header hold the PDU reference, which must echo the request's for the
                // client to match the answer.
                auto refusal = from_hex("32 07 00 00 00 00 00 0c 00 04 00 01 12 08 12 84 01 00 00 00 d4 02 0a 00 00 00");
                refusal[4] = (*pdu)[4], refusal[5] = (*pdu)[5];
                c.send_pdu(refusal);
            }
            continue;
        }
        // A job header is 10 bytes long, so byte 10 is the function code.
        if ((*pdu)[10] != wire::kFnReadVar) asked_to_change = true;
        wire::ByteReader r(*pdu);
        // Skips the 10 header bytes, the function code and the item count, which leaves the reader
        // at the first item. That item alone decides the answer, and both answers carry exactly
        // one item.
        r.skip(12);
        const auto item = wire::read_var_item(r);
        const bool readable = item && item->area == S7Area::DataBlock && item->db_number == 1;
        // Success is return code ff with a length of 8 bits and the single byte 2a, five data
        // bytes in all. The other answer is four bytes: code 0a and no value.
        auto answer = readable ? from_hex("32 03 00 00 00 00 00 02 00 05 00 00 04 01 ff 04 00 08 2a")
                               : from_hex("32 03 00 00 00 00 00 02 00 04 00 00 04 01 0a 00 00 00");
        answer[4] = (*pdu)[4], answer[5] = (*pdu)[5];
        c.send_pdu(answer);
    }
}

TEST(Doctor, ADataBlockListedButNotReadableByAddressIsOptimized) {
    ScriptedPeer peer(serve);
    const auto report = check(peer.port());
    EXPECT_TRUE(report.can_read);
    EXPECT_EQ(report.verdict, "DB5 exists but cannot be read by address: it uses optimized access.");
    EXPECT_NE(report.fix.find("Optimized block access"), std::string::npos) << report.fix;
    ASSERT_TRUE(report.connect_with);
    EXPECT_EQ(report.connect_with->slot, 1);
    // The secured connection is asked about after it; this peer knows none.
    const auto step = std::find_if(report.steps.begin(), report.steps.end(),
                                   [](const DoctorStep& s) { return s.step == "optimized DBs"; });
    ASSERT_NE(step, report.steps.end());
    EXPECT_FALSE(step->ok);
    EXPECT_FALSE(report.secure_offered);
    EXPECT_FALSE(asked_to_change) << "the check only reads";
}

// An HTTP server on the port: the first answer is no ISO-on-TCP, so the check stops there and says
// so, without trying every other rack and slot.
TEST(Doctor, AnotherProtocolOnThePortEndsTheCheckAtOnce) {
    ScriptedPeer web([](PeerConn& c) {
        std::uint8_t b[64];
        if (testing_support::raw::recv(c.fd(), b, sizeof b) <= 0) return;
        c.send_hex("48 54 54 50 2f 31 2e 31 20 34 30 30 20 42 61 64 20 52 65 71 75 65 73 74 0d 0a 0d 0a");  // HTTP/1.1 400
        c.close();
    });
    const auto report = check(web.port());
    EXPECT_FALSE(report.can_read);
    EXPECT_EQ(report.verdict, "127.0.0.1:" + std::to_string(web.port()) +
                                  ": not an S7 PLC at this port: S7 PLCs listen on port 102.");
    ASSERT_EQ(report.steps.size(), 2u) << "TCP connect, then one COTP try";
    EXPECT_EQ(report.steps[1].step, "COTP rack 0, slot 1");
    EXPECT_EQ(web.connections(), 1);
}

}  // namespace
