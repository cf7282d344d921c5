// The client against scripted peers on loopback: connection set-up and its
// failures, time limits, locking, and the variable services end to end.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/error.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <map>
#include <thread>

#include "wire/bytes.hpp"
#include "hex.hpp"
#include "ostra/s7/client.hpp"
#include "scripted_peer.hpp"
#include "wire/var_items.hpp"

using namespace ostra::s7;
using ostra::protocol::fail;
namespace protocol = ostra::protocol;
using namespace std::chrono_literals;
using testing_support::Bytes;
using testing_support::from_hex;
using testing_support::normalize_hex;
using testing_support::PeerConn;
using testing_support::ScriptedPeer;
using testing_support::to_hex;

namespace {

// Spawns the awaitable on a context of its own and blocks in io.run() until no work is left. That
// includes whatever a client still has running in the background, so a coroutine that never ends
// hangs the test. The context dies on return: results may leave through the return value, a live
// client may not.
template <class T>
T run(asio::awaitable<T> a) {
    asio::io_context io;
    std::optional<T> out;
    // An exception thrown in the coroutine arrives here as e. Rethrowing it from the handler
    // carries it out of io.run() to the caller, so the dereference of out below is not reached
    // with an empty optional.
    asio::co_spawn(io, std::move(a), [&](std::exception_ptr e, T v) {
        if (e) std::rethrow_exception(e);
        out = std::move(v);
    });
    io.run();
    return std::move(*out);
}

// The default limit is generous, for peers that answer. Tests that wait for a time-out pass a
// short one, and that same number must then appear in the expected text, as in "no answer within
// 300 ms".
S7Config config_for(std::uint16_t port, std::uint64_t timeout_ms = 3000) {
    S7Config c;
    c.host = "127.0.0.1";
    c.port = port;
    c.timeout_ms = timeout_ms;
    return c;
}

// The display text of a failure, or what to record on success.
template <class R>
std::string outcome(const R& r, const std::string& ok) {
    return r ? ok : r.error().display();
}

// Precondition: each address must parse, since the result is dereferenced unchecked. The order is
// kept, and the tests rely on it because they look values up by tag index.
std::vector<S7Tag> tags(std::initializer_list<const char*> addresses) {
    std::vector<S7Tag> out;
    for (auto a : addresses) out.push_back(*S7Tag::parse_address(a));
    return out;
}

// A small PLC memory for the peer: byte images per (area code, DB); a missing
// image answers "object does not exist", a range past its end "out of range".
struct Memory {
    // Keyed by the area code of the S7 item and the DB number, so DB1 is {0x84, 1}. Tests may add
    // images before the peer starts serving.
    std::map<std::pair<std::uint8_t, std::uint16_t>, Bytes> images;
    // One entry per PDU handed to answer(), without the TPKT and COTP bytes. The set-up exchange
    // is not in it, because accept_setup() runs before answer() is reached. Tests use it both to
    // count requests and to compare their size with the granted PDU size.
    std::vector<std::size_t> request_sizes;
    int write_count = 0;

    // Parses one read or write request and builds the complete reply PDU. The data section is
    // built first and the header put before it afterwards, because the header states the length of
    // that section.
    Bytes answer(const Bytes& pdu) {
        request_sizes.push_back(pdu.size());
        wire::ByteReader r(pdu);
        // A job header is ten bytes: protocol ID, message type, two reserved bytes, reference,
        // parameter length and data length. The function code and the item count follow directly.
        r.skip(10);
        const auto fn = *r.u8();
        const auto n = *r.u8();
        std::vector<wire::VarItem> items;
        // The items must be consumed in full before any data is handled: for a write, the reader
        // then stands at the start of the value section.
        for (int i = 0; i < n; ++i) items.push_back(*wire::read_var_item(r));
        wire::ByteWriter data;
        if (fn == wire::kFnReadVar) {
            for (std::size_t i = 0; i < items.size(); ++i) {
                const auto& it = items[i];
                auto img = images.find({area_code(it.area), it.db_number});
                // S7 items address bits. DB1.DBX8.3 is bit 67, which gives byte 8 here and bit 3
                // from the remainder below.
                const std::size_t byte = it.bit_address / 8;
                const bool bit = it.transport == wire::kItemTsBool;
                // Bytes per element by transport code: two for 0x04, four from 0x06 upwards,
                // otherwise one. A request for 500 bytes thus gives 500, one word gives 2, and a
                // bit is sent as one whole byte.
                const std::size_t len = bit ? 1 : it.count * (it.transport == 0x04 ? 2 : it.transport >= 0x06 ? 4 : 1);
                // An item that fails gets a four-byte header with length 0 and no value, and the
                // other items are still answered. This check has to come before the next one,
                // which dereferences img.
                if (img == images.end()) { data.u8(0x0A).u8(0).u16(0); continue; }
                if (byte + len > img->second.size()) { data.u8(0x05).u8(0).u16(0); continue; }
                // The unit of the length field depends on the transport code in the reply: 0x03
                // counts bits, so a bit has length 1; 0x07 counts bytes, so a real has 4; 0x04
                // counts bits, so a word has 16.
                if (bit) data.u8(0xFF).u8(0x03).u16(1).u8((img->second[byte] >> (it.bit_address % 8)) & 1);
                else if (it.transport == 0x08) data.u8(0xFF).u8(0x07).u16(std::uint16_t(len));
                else data.u8(0xFF).u8(0x04).u16(std::uint16_t(len * 8));
                // The byte for a bit item has already been appended with its header above; copying
                // here as well would send it twice.
                if (!bit) data.bytes(std::span(img->second).subspan(byte, len));
                // Items start on even offsets, so a value of odd length is followed by a fill byte
                // unless it is the last one. A bit between two words therefore takes two bytes;
                // without the fill the client would read the next item header one byte early.
                if (len % 2 && i + 1 < items.size()) data.u8(0);
            }
        } else {
            // Counts write requests as they arrive, including those answered with an error below.
            ++write_count;
            // A write is served for its first item, which is the form the client's write tests
            // send: one tag, one value.
            const auto& it = items[0];
            r.skip(1);
            const auto ts = *r.u8();
            const auto raw = *r.u16();
            // The condition holds for 0x04 alone, whose length is in bits: a word arrives as 16
            // and becomes 2 bytes. For other codes the number is used as it is, so a bit with
            // length 1 takes one byte.
            const std::size_t len = (ts == 0x03 || ts == 0x04) && ts != 0x03 ? raw / 8 : raw;
            auto value = *r.take(len);
            auto img = images.find({area_code(it.area), it.db_number});
            if (img == images.end()) data.u8(0x0A);
            else if (it.bit_address / 8 + len > img->second.size()) data.u8(0x05);
            else {
                auto& b = img->second[it.bit_address / 8];
                // A bit write must leave its seven neighbours alone, so the byte is changed in
                // place. With byte 8 at 0x08, setting bit 5 gives 0x28, and clearing bit 3 after
                // that gives 0x20.
                if (ts == 0x03) b = std::uint8_t(value[0] ? b | (1 << (it.bit_address % 8)) : b & ~(1 << (it.bit_address % 8)));
                else std::copy(value.begin(), value.end(), img->second.begin() + it.bit_address / 8);
                data.u8(0xFF);
            }
        }
        auto body = data.take();
        wire::ByteWriter w;
        // An acknowledgement with data. Bytes 4 and 5 repeat the request's reference, by which the
        // client matches the reply to its request; then come parameter length 2 (function and
        // count), the data length and a zero error word.
        w.u8(0x32).u8(0x03).u16(0).u8(pdu[4]).u8(pdu[5]).u16(2).u16(std::uint16_t(body.size())).u16(0);
        w.u8(fn).u8(n).bytes(body);
        return w.take();
    }

    // Serves set-up and then every request until the client goes away.
    void serve(PeerConn& c, std::uint16_t pdu_size = 480) {
        // Returns at once if set-up does not complete. The size passed here is what the peer
        // grants, which may be less than the client asked for; tests pass 240 to force requests to
        // be split.
        if (!c.accept_setup(pdu_size)) return;
        while (auto pdu = c.read_pdu()) c.send_pdu(answer(*pdu));
    }
};

// DB1 is 64 bytes long, so DBB63 is its last readable byte and a word at 63 runs past the end.
// There is no image for the M area, so an MW tag is answered with "object does not exist".
Memory reference_memory() {
    Memory m;
    Bytes db1(64, 0);
    // The bytes 44 b5 50 00 are the big-endian float 1450.5, which the read test expects from
    // DB1.DBD0.
    std::ranges::copy(from_hex("44 b5 50 00"), db1.begin());
    // Sets bit 3 of byte 8 alone, so DBX8.3 reads true and its neighbour DBX8.2 false. The next
    // two bytes, 0x04 and 0xD2, form the word 1234 at offset 10.
    db1[8] = 0x08;
    db1[10] = 0x04;
    db1[11] = 0xD2;
    // An S7 string starts with two header bytes: maximum length 0x14 (20) and current length 5.
    // The characters of "hello" follow from offset 32.
    std::ranges::copy(from_hex("14 05 68 65 6c 6c 6f"), db1.begin() + 30);
    m.images[{0x84, 1}] = db1;
    Bytes db2(1000);
    // Each byte holds its own offset modulo 256, so a value fetched from the wrong place shows up
    // in the comparison. The word at offset 10, for example, is 0x0A0B.
    for (std::size_t i = 0; i < db2.size(); ++i) db2[i] = std::uint8_t(i);
    m.images[{0x84, 2}] = db2;
    return m;
}

TEST(ClientConnect, SendsTheConnectionRequestAndSetupThenNumbersRequestsFromTwo) {
    std::vector<Bytes> seen;
    std::mutex mu;
    // The frames are copied out after serve() returns, which is when the client has gone away. The
    // mutex guards seen, which this script writes and the test body reads.
    ScriptedPeer peer([&](PeerConn& c) {
        Memory m = reference_memory();
        m.serve(c);
        std::lock_guard lk(mu);
        seen = c.frames();
    });
    const auto word = tags({"DB1.DBW10"});
    auto result = run([&]() -> asio::awaitable<Result<S7Client::Values>> {
        auto client = co_await S7Client::connect(config_for(peer.port()));
        if (!client) co_return fail(client.error());
        EXPECT_EQ((*client)->pdu_size(), 480);
        auto v = co_await (*client)->read(word);
        co_await (*client)->disconnect();
        co_return v;
    }());
    ASSERT_TRUE(result) << result.error().display();
    // Gives the script time to notice the disconnect and store the frames. Until it has done so,
    // seen is still empty and the size check below would fail.
    std::this_thread::sleep_for(50ms);
    std::lock_guard lk(mu);
    ASSERT_GE(seen.size(), 3u);
    // C1 carries the local TSAP 01 00 and C2 the remote TSAP 01 01, whose second byte stands for
    // rack 0, slot 1. C0 01 0A proposes a TPDU size of 2 to the power 10, that is 1024 bytes.
    EXPECT_EQ(to_hex(seen[0]), normalize_hex("03 00 00 16 11 E0 00 01 00 01 00 C1 02 01 00 C2 02 01 01 C0 01 0A"));
    // The set-up is reference 1 (00 01 at bytes 11 and 12), and its last two bytes ask for a PDU
    // of 0x01E0, that is 480.
    EXPECT_EQ(to_hex(seen[1]), normalize_hex("03 00 00 19 02 F0 80 32 01 00 00 00 01 00 08 00 00 F0 00 03 C0 03 C0 01 E0"));
    // Four TPKT and three COTP bytes precede the S7 header, and the reference sits at offset 4 in
    // it, hence bytes 11 and 12 of the frame. The set-up used 1, so the first read carries 2.
    EXPECT_EQ(seen[2][11], 0x00);
    EXPECT_EQ(seen[2][12], 0x02);
}

struct ConnectFailure {
    const char* name;
    // Plays the peer's side of one connection. Scripts that are to look silent hold the socket
    // open with wait_for_close(); returning early would end the connection and give a different
    // failure from the time-out expected.
    std::function<void(PeerConn&)> script;
    const char* text;  // the display text holds this after the address
    protocol::Cause cause;
};

// Each case gets its own peer and a limit of 300 ms, which the two time-out texts repeat. The
// cases follow the order of set-up: first the answer to the COTP connection request, then the
// answer to the S7 set-up.
TEST(ClientConnect, FailuresNameTheStep) {
    const ConnectFailure cases[] = {
        {"early end after the request", [](PeerConn& c) { c.read_frame(); },
         "the PLC refused the connection for rack 0, slot 1 (TSAP 01.01): check rack and slot or the family's TSAPs",
         protocol::Cause::SetupRefused},
        {"disconnect request for the connection request",
         [](PeerConn& c) { c.read_frame(); c.send_hex("03 00 00 0b 06 80 00 01 00 01 00"); c.wait_for_close(); },
         "the PLC refused the connection for rack 0, slot 1 (TSAP 01.01): check rack and slot or the family's TSAPs",
         protocol::Cause::SetupRefused},
        {"disconnect request for want of connection resources",
         [](PeerConn& c) { c.read_frame(); c.send_hex("03 00 00 0b 06 80 00 01 00 01 01"); c.wait_for_close(); },
         "the PLC has no connection resources free (it answered the connection request with \"congestion\")",
         protocol::Cause::PlcRefused},
        {"wrong TPKT version", [](PeerConn& c) { c.read_frame(); c.send_hex("04 00 00 07 02 f0 80"); c.wait_for_close(); },
         "this is not an S7 PLC: the answer is not ISO-on-TCP (it starts with 0x04, not 0x03); S7 PLCs listen on port 102",
         protocol::Cause::NotS7},
        {"a web server on the port", [](PeerConn& c) { c.read_frame(); c.send_hex("48 54 54 50 2f 31 2e 30 20 34"); c.wait_for_close(); },
         "this is not an S7 PLC: the answer is not ISO-on-TCP (it starts with 0x48, not 0x03)", protocol::Cause::NotS7},
        {"no connection confirm", [](PeerConn& c) { c.read_frame(); c.send_hex("03 00 00 0b 06 e0 00 00 00 01 00"); c.wait_for_close(); },
         "the peer answered the connection request with a connection request of its own, not a connection confirm",
         protocol::Cause::Protocol},
        {"a data frame instead of the connection confirm",
         [](PeerConn& c) { c.read_frame(); c.send_hex("03 00 00 0a 02 f0 80 32 03 00"); c.wait_for_close(); },
         "the peer answered the connection request with a data frame, not a connection confirm: it does not speak COTP "
         "as a PLC does",
         protocol::Cause::Protocol},
        {"setup error word",
         [](PeerConn& c) {
             c.read_frame();
             // A valid connection confirm, so that the failure that follows belongs to the S7
             // set-up and not to the COTP step before it.
             c.send_hex("03 00 00 16 11 d0 00 01 00 01 00 c0 01 0a c1 02 01 00 c2 02 01 01");
             c.read_frame();
             // The reply has a correct header and the set-up's reference 1. Its last two bytes, 81
             // and 04, are the error class and code that the client shows as 0x8104.
             c.send_pdu(from_hex("32 03 00 00 00 01 00 00 00 00 81 04"));
             c.wait_for_close();
         },
         "the PLC refused the S7 set-up: 0x8104 (context not supported", protocol::Cause::SetupRefused},
        {"setup answer cut short",
         [](PeerConn& c) {
             c.read_frame();
             c.send_hex("03 00 00 16 11 d0 00 01 00 01 00 c0 01 0a c1 02 01 00 c2 02 01 01");
             c.read_frame();
             // The TPKT length announces 0x1b, that is 27 bytes, but nine are sent before the
             // script returns and the connection ends. The client is left in the middle of a frame
             // and must report the close, not wait for its time limit.
             c.send_hex("03 00 00 1b 02 f0 80 32 03");
         },
         ": the PLC closed the connection", protocol::Cause::Closed},
        {"silent after the request", [](PeerConn& c) { c.read_frame(); c.wait_for_close(); },
         "COTP connection: no answer within 300 ms", protocol::Cause::Timeout},
        {"silent after the set-up request",
         [](PeerConn& c) {
             c.read_frame();
             c.send_hex("03 00 00 16 11 d0 00 01 00 01 00 c0 01 0a c1 02 01 00 c2 02 01 01");
             // With the COTP step already confirmed, the same silence must now be reported under
             // the name of the S7 set-up.
             c.wait_for_close();
         },
         "S7 set-up: no answer within 300 ms", protocol::Cause::Timeout},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ScriptedPeer peer(k.script);
        auto r = run(S7Client::connect(config_for(peer.port(), 300)));
        ASSERT_FALSE(r);
        const auto shown = r.error().display();
        // One prefix, then the address, then the step's own words.
        EXPECT_TRUE(shown.starts_with("Connection failed: 127.0.0.1:")) << shown;
        // The first and the last occurrence being the same means "failed:" stands in the text
        // once: an inner error must not bring a second prefix with it when it is wrapped.
        EXPECT_EQ(shown.find("failed:"), shown.rfind("failed:")) << shown;
        // Searched for and not compared whole, because the port differs from run to run and some
        // entries hold just the beginning of the step's text.
        EXPECT_NE(shown.find(k.text), std::string::npos) << shown;
        EXPECT_EQ(r.error().cause(), k.cause) << r.error().display();
    }
}

// Which TSAPs a connection asks for, and the next pair a family has when the PLC refuses one.
TEST(ClientConnect, TsapsFollowTheSettingsAndAFamilyTriesEachPair) {
    // One set of settings, the peer's single acceptable remote TSAP, and the connection requests
    // that must result from them. A wrong order of attempts fails as surely as a wrong pair.
    struct Case {
        const char* name;
        std::function<void(S7Config&)> set;
        Bytes accepted_remote;             // the only remote TSAP the peer accepts
        std::vector<std::string> tried;    // "local>remote" of each connection request, in order
        bool connects;
    };
    // Without explicit TSAPs the first remote byte is the connection type (1 for PG, 2 for OP, 3
    // for Basic) and the second is rack times 32 plus slot: rack 1, slot 2 as OP gives 02 22.
    // Where a family brings its own pairs, those replace the calculated one.
    const Case cases[] = {
        {"rack and slot as PG", [](S7Config& c) { c.slot = 2; }, {0x01, 0x02}, {"01 00>01 02"}, true},
        {"rack 1 slot 2 as OP", [](S7Config& c) { c.rack = 1, c.slot = 2, c.connection_type = ConnectionType::OP; },
         {0x02, 0x22}, {"01 00>02 22"}, true},
        {"S7 basic", [](S7Config& c) { c.connection_type = ConnectionType::Basic; }, {0x03, 0x01}, {"01 00>03 01"}, true},
        {"explicit TSAPs override rack and slot",
         [](S7Config& c) { c.slot = 2, c.local_tsap = {0x10, 0x00}, c.remote_tsap = {0x10, 0x01}; }, {0x10, 0x01},
         {"10 00>10 01"}, true},
        {"a named remote TSAP goes as its ASCII bytes", [](S7Config& c) { c.remote_tsap = {'M', 'W'}; }, {'M', 'W'},
         {"01 00>4d 57"}, true},
        {"LOGO! first pair", [](S7Config& c) { c.family = Family::Logo; }, {0x02, 0x00}, {"01 00>02 00"}, true},
        {"LOGO! second pair after the first is refused", [](S7Config& c) { c.family = Family::Logo; }, {0x20, 0x00},
         {"01 00>02 00", "10 00>20 00"}, true},
        {"LOGO! neither pair", [](S7Config& c) { c.family = Family::Logo; }, {0x01, 0x01},
         {"01 00>02 00", "10 00>20 00"}, false},
        {"a family's local TSAP yields to an explicit one",
         [](S7Config& c) { c.family = Family::S7_200_Smart, c.local_tsap = {0x02, 0x00}; }, {0x03, 0x00},
         {"02 00>03 00"}, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        std::mutex mu;
        std::vector<std::string> tried;
        // The script runs once per connection. A family's second pair comes in as a new connection
        // to the same port, so tried collects the attempts of one connect() call across several
        // runs of this script.
        ScriptedPeer peer([&](PeerConn& c) {
            const bool ok = c.accept_setup_if([&](const Bytes& local, const Bytes& remote) {
                std::lock_guard lk(mu);
                tried.push_back(to_hex(local) + ">" + to_hex(remote));
                return remote == k.accepted_remote;
            });
            // Holds the accepted connection open until the client disconnects; returning at once
            // would close it while the client may still be using it.
            if (ok) c.wait_for_close();
        });
        S7Config config = config_for(peer.port(), 1000);
        k.set(config);
        // Returns the pair the client says it is using, so the check below also covers a fallback:
        // after a refused first LOGO! pair, tsaps() must name the second one.
        auto r = run([&]() -> asio::awaitable<Result<TsapPair>> {
            auto client = co_await S7Client::connect(config);
            if (!client) co_return fail(client.error());
            const auto pair = (*client)->tsaps();
            co_await (*client)->disconnect();
            co_return pair;
        }());
        EXPECT_EQ(bool(r), k.connects) << (r ? "" : r.error().display());
        if (r) {
            EXPECT_EQ(r->remote, k.accepted_remote);
        } else {
            // When no pair is left to try, the failure must still count as a refused set-up and
            // not as a generic connection error.
            EXPECT_EQ(r.error().cause(), protocol::Cause::SetupRefused);
        }
        std::lock_guard lk(mu);
        EXPECT_EQ(tried, k.tried);
    }
}

// The system's words and number for a socket error, as the client reports them
// ("Connection refused (os error 111)" on Linux).
std::string os_text(asio::error::basic_errors e) {
    // Takes message and number from the running system's own error code, so the expected text fits
    // the platform under test. Some systems end the message with a full stop, which is cut off so
    // that the number can follow.
    const std::error_code ec = asio::error::make_error_code(e);
    auto text = ec.message();
    if (text.ends_with('.')) text.pop_back();
    return text + " (os error " + std::to_string(ec.value()) + ")";
}

TEST(ClientConnect, RefusedAndUnresolvable) {
    // The peer in the inner block is there to obtain a port number. It is destroyed at the end of
    // that block, so nothing listens on the port when the client connects.
    std::uint16_t closed_port;
    { ScriptedPeer gone([](PeerConn&) {}); closed_port = gone.port(); }
    auto refused = run(S7Client::connect(config_for(closed_port)));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(),
              "Connection failed: 127.0.0.1:" + std::to_string(closed_port) +
                  ": nothing listens there: " + os_text(asio::error::connection_refused));
    EXPECT_EQ(refused.error().cause(), protocol::Cause::Refused);

    S7Config bad = config_for(102);
    // The top-level domain .invalid is reserved and does not resolve, so the attempt must fail at
    // the name lookup, before port 102 matters. The port still appears in the text as part of the
    // address.
    bad.host = "no-such-host.invalid";
    auto unresolved = run(S7Client::connect(bad));
    ASSERT_FALSE(unresolved);
    const auto shown = unresolved.error().display();
    EXPECT_TRUE(shown.starts_with("Connection failed: no-such-host.invalid:102: ")) << shown;
    // The resolver's reason as one clause, as on Linux: no full stop or space after it.
    EXPECT_TRUE(!shown.ends_with(' ') && !shown.ends_with('.') && !shown.ends_with(": ")) << '"' << shown << '"';
    EXPECT_EQ(unresolved.error().cause(), protocol::Cause::NameLookup);
}

TEST(ClientRead, DecodesWhatRealPeersSend) {
    Memory memory = reference_memory();
    ScriptedPeer peer([&](PeerConn& c) { memory.serve(c); });
    // One request mixes good items with ones the peer cannot serve: DB99 and the M area have no
    // image. Failures of single items must stay with their own tag, and the values must come back
    // in this order.
    auto t = tags({"DB1.DBX8.3", "DB1.DBW10", "DB1.DBD0", "DB1.DBB30", "DB99.DBW0", "MW50", "DB1.DBX8.2", "DB1.DBB63"});
    // The address alone gives a size, not a meaning. Setting the type makes the four bytes at DBD0
    // a float, and makes DBB30 the header of a string instead of one byte.
    t[2].data_type = S7DataType::Real;
    t[3].data_type = S7DataType::String;
    auto r = run([&]() -> asio::awaitable<Result<S7Client::Values>> {
        auto client = co_await S7Client::connect(config_for(peer.port()));
        if (!client) co_return fail(client.error());
        co_return co_await (*client)->read(t);
    }());
    ASSERT_TRUE(r) << r.error().display();
    ASSERT_EQ(r->size(), 8u);
    EXPECT_EQ((*r)[0], S7Value::boolean(true));
    EXPECT_EQ((*r)[1], S7Value::word(1234));
    EXPECT_EQ((*r)[2], S7Value::real(1450.5f));
    EXPECT_EQ((*r)[3], S7Value::string("hello"));
    // A failed item yields a value that tests false. Index 7 is the counterpart: a byte that was
    // read and really holds 0.
    EXPECT_FALSE((*r)[4]) << "a missing data block has no value, not 0";
    EXPECT_FALSE((*r)[5]);
    EXPECT_EQ((*r)[6], S7Value::boolean(false));
    EXPECT_EQ((*r)[7], S7Value::byte(0));
}

TEST(ClientRead, AStringWhoseCharactersWereReadAlongTakesNoSecondRequest) {
    // DB1.DBB30 holds a String[20] "hello"; a byte tag over its characters joins them to its header's range.
    struct Case {
        const char* what;
        std::vector<std::string> also;
        // The number of PDUs the peer should see after set-up, taken from Memory::request_sizes.
        std::size_t requests;
    };
    // Alone, the string's two header bytes at 30 and 31 are read first, and a second request
    // fetches as many characters as they state. The extra tag covers bytes 32 to 51, right behind
    // the header, so one range brings header and characters together.
    const Case cases[] = {
        {"alone: the header says how many characters to ask for", {}, 2},
        {"beside its characters' bytes", {"DB1.DBB32"}, 1},
    };
    for (const auto& c : cases) {
        Memory memory = reference_memory();
        ScriptedPeer peer([&](PeerConn& conn) { memory.serve(conn); });
        auto t = tags({"DB1.DBB30"});
        t[0].data_type = S7DataType::String;
        for (const auto& a : c.also) {
            t.push_back(*S7Tag::parse_address(a));
            // Twenty bytes match the maximum length in the string's header, so the extra tag
            // covers the characters whatever the current length is.
            t.back().count = 20;
        }
        auto r = run([&]() -> asio::awaitable<Result<S7Client::Values>> {
            auto client = co_await S7Client::connect(config_for(peer.port()));
            if (!client) co_return fail(client.error());
            co_return co_await (*client)->read(t);
        }());
        ASSERT_TRUE(r) << r.error().display();
        EXPECT_EQ((*r)[0], S7Value::string("hello")) << c.what;
        EXPECT_EQ(memory.request_sizes.size(), c.requests) << c.what;
    }
}

TEST(ClientRead, SplitsByTheGrantedPduSizeAndKeepsTagOrder) {
    Memory memory = reference_memory();
    // The client asks for 480 but is granted 240, and must split by the granted value.
    ScriptedPeer peer([&](PeerConn& c) { memory.serve(c, 240); });
    std::vector<S7Tag> t;
    for (int i = 0; i < 60; ++i) t.push_back(*S7Tag::parse_address("DB2.DBW" + std::to_string(i * 2)));
    // This range starts at byte 0 and so overlaps the sixty words, which lie in bytes 0 to 119.
    // The test thus covers values cut out of a shared range as well as a tag larger than one
    // reply.
    S7Tag big = *S7Tag::parse_address("DB2.DBB0");
    big.count = 500;
    t.push_back(big);
    auto r = run([&]() -> asio::awaitable<Result<S7Client::Values>> {
        auto client = co_await S7Client::connect(config_for(peer.port()));
        if (!client) co_return fail(client.error());
        co_return co_await (*client)->read(t);
    }());
    ASSERT_TRUE(r) << r.error().display();
    ASSERT_EQ(r->size(), 61u);
    // The expected word follows from the pattern in DB2: for i = 5 the bytes at 10 and 11 are 0x0A
    // and 0x0B, giving 0x0A0B. The highest offset used is 119, so the pattern does not wrap here.
    for (int i = 0; i < 60; ++i) EXPECT_EQ((*r)[i], S7Value::word(std::uint16_t(((i * 2) << 8) | (i * 2 + 1)))) << i;
    EXPECT_EQ((*r)[60], S7Value::byte(0));
    // Words inside the large range are read with it: 500 bytes in pieces of at most 222.
    EXPECT_GE(memory.request_sizes.size(), 3u);
    // This checks the requests. The limit of 222 bytes per piece comes from the replies: 240 less
    // 12 header bytes, 2 parameter bytes and the 4-byte item header.
    for (auto n : memory.request_sizes) EXPECT_LE(n, 240u);
}

TEST(ClientWrite, ValuesLandAndStringsKeepTheirMaximumLength) {
    Memory memory = reference_memory();
    ScriptedPeer peer([&](PeerConn& c) { memory.serve(c); });
    // A null error means the write must succeed; otherwise the text must match exactly.
    struct Step { const char* address; S7Value value; const char* error; };
    // The steps run in order on one connection and one memory, so later ones build on earlier
    // ones: byte 8 goes from 0x08 to 0x28 and then to 0x20. The failing steps stand at the end and
    // must leave the bytes checked below as they were.
    const Step steps[] = {
        {"DB1.DBX8.5", S7Value::boolean(true), nullptr},
        {"DB1.DBX8.3", S7Value::boolean(false), nullptr},
        {"DB1.DBW10", S7Value::word(0x1234), nullptr},
        {"DB1.DBD4", S7Value::dword(0xDEADBEEF), nullptr},
        {"DB1.DBD0", S7Value::real(10.0f), nullptr},
        {"DB1.DBB30", S7Value::string("hi there"), nullptr},
        {"DB1.DBB30", S7Value::string("this text is longer than twenty"),
         "Write failed: text of 31 characters is longer than the string's maximum length 20"},
        {"DB99.DBW0", S7Value::word(1), "Write failed: item error 0x0A (object does not exist)"},
        {"DB1.DBW63", S7Value::word(1), "Write failed: item error 0x05 (address out of range)"},
    };
    auto errors = run([&]() -> asio::awaitable<std::vector<std::string>> {
        std::vector<std::string> out;
        auto client = co_await S7Client::connect(config_for(peer.port()));
        if (!client) co_return std::vector<std::string>{client.error().display()};
        // A refused write does not end the session: the step after the missing DB99 still gets an
        // answer from the peer, with an error of its own.
        for (const auto& s : steps) {
            // The address is parsed without a data type, so it is the value that decides how the
            // bytes are encoded: the same DBB30 takes a string here.
            auto r = co_await (*client)->write(*S7Tag::parse_address(s.address), s.value);
            out.push_back(outcome(r, std::string()));
        }
        co_return out;
    }());
    ASSERT_EQ(errors.size(), std::size(steps));
    for (std::size_t i = 0; i < errors.size(); ++i) EXPECT_EQ(errors[i], steps[i].error ? steps[i].error : "") << i;
    const auto& db1 = memory.images[{0x84, 1}];
    EXPECT_EQ(db1[8], 0x20);
    // From the left: 10.0 as a float, the double word, the flag byte with just bit 5 set, the
    // untouched byte 9 and the word 0x1234.
    EXPECT_EQ(to_hex(std::span(db1).subspan(0, 12)), "41 20 00 00 de ad be ef 20 00 12 34");
    // The maximum length 0x14 is still there, the current length is now 8, and the characters of
    // "hi there" follow. The text of 31 characters that was refused afterwards must not have
    // changed any of this.
    EXPECT_EQ(to_hex(std::span(db1).subspan(30, 10)), "14 08 68 69 20 74 68 65 72 65");
}

TEST(ClientWrite, AStringLongerThanOnePduGoesInPiecesItsLengthLast) {
    Memory memory = reference_memory();
    // A String[254] takes 256 bytes with its two header bytes, so 300 leave room behind it.
    Bytes db3(300, 0);
    db3[0] = 254;  // a String[254]
    memory.images[{0x84, 3}] = db3;
    ScriptedPeer peer([&](PeerConn& c) { memory.serve(c, 240); });
    const std::string text = [] {
        std::string t;
        // The running alphabet makes a piece written at the wrong offset visible in the
        // comparison, unless the shift is a multiple of 26; one repeated letter would hide any
        // shift.
        for (int i = 0; i < 254; ++i) t += char('a' + i % 26);
        return t;
    }();
    const auto tag = *S7Tag::parse("DB3.DBB0", "String");
    const std::vector<S7Tag> tag_list{tag};
    auto r = run([&]() -> asio::awaitable<Result<S7Client::Values>> {
        auto client = co_await S7Client::connect(config_for(peer.port()));
        if (!client) co_return fail(client.error());
        // The call creates the coroutine, which starts when it is awaited. An asio awaitable can
        // be moved but not copied, hence the std::move where a named one is awaited.
        auto writing = (*client)->write(tag, S7Value::string(text));
        if (auto w = co_await std::move(writing); !w) co_return fail(w.error());
        auto reading = (*client)->read(tag_list);
        co_return co_await std::move(reading);
    }());
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ((*r)[0], S7Value::string(text));
    // The length byte and 254 characters do not fit one request at PDU 240: two writes, none too long.
    EXPECT_EQ(memory.write_count, 2);
    for (auto size : memory.request_sizes) EXPECT_LE(size, 240u);
    const auto& image = memory.images[{0x84, 3}];
    // Byte 0 is the maximum length, set by the test and unchanged by the write; byte 1 is the
    // current length the client wrote. The text fills bytes 2 to 255.
    EXPECT_EQ(image[0], 254);
    EXPECT_EQ(image[1], 254);
    EXPECT_EQ(std::string(image.begin() + 2, image.begin() + 256), text);
}

TEST(ClientLifecycle, ClosedConnectionFailsEachTimeAndDisconnectEmptiesTheClient) {
    // The peer takes the request in before it closes: closing with it unread
    // would make the kernel send a reset instead of an orderly end.
    ScriptedPeer peer([](PeerConn& c) {
        // After the request has been read the script returns without answering, which ends the
        // connection in the middle of the exchange.
        if (c.accept_setup()) c.read_pdu();
    });
    const auto mw0 = tags({"MW0"});
    const std::string ok = "ok";
    auto texts = run([&]() -> asio::awaitable<std::vector<std::string>> {
        std::vector<std::string> out;
        auto client = co_await S7Client::connect(config_for(peer.port()));
        if (!client) co_return std::vector<std::string>{client.error().display()};
        auto& c = **client;
        // The first read meets the orderly close. The second runs on a link already known to be
        // lost and must fail again at once; just its prefix is checked below.
        for (int i = 0; i < 2; ++i) out.push_back(outcome(co_await c.read(mw0), ok));
        // A read of no tags needs no exchange, so it succeeds even on a lost link. After
        // disconnect() the same call fails, which shows that the client's own state is checked
        // before the empty list is.
        out.push_back(outcome(co_await c.read({}), ok));
        co_await c.disconnect();
        // Disconnecting a second time must do no harm and must not throw.
        co_await c.disconnect();
        out.push_back(outcome(co_await c.read({}), ok));
        out.push_back(outcome(co_await c.write(mw0[0], S7Value::word(1)), ok));
        co_return out;
    }());
    ASSERT_EQ(texts.size(), 5u);
    EXPECT_EQ(texts[0], "Read failed: the PLC closed the connection");
    EXPECT_TRUE(texts[1].starts_with("Read failed: ")) << texts[1];
    EXPECT_EQ(texts[2], "ok");
    EXPECT_EQ(texts[3], "Not connected");
    EXPECT_EQ(texts[4], "Not connected");
}

TEST(ClientLifecycle, ASilentPeerTimesOutAndTheConnectionIsDropped) {
    ScriptedPeer peer([](PeerConn& c) {
        if (c.accept_setup()) c.wait_for_close();
    });
    const auto mw0 = tags({"MW0"});
    const std::string ok = "ok";
    auto texts = run([&]() -> asio::awaitable<std::vector<std::string>> {
        std::vector<std::string> out;
        auto client = co_await S7Client::connect(config_for(peer.port(), 200));
        if (!client) co_return std::vector<std::string>{client.error().display()};
        out.push_back(outcome(co_await (*client)->read(mw0), ok));
        // A different service is used on purpose: the time-out of the read has dropped the
        // connection for the whole client, so this call must fail without waiting another 200 ms.
        out.push_back(outcome(co_await (*client)->read_plc_mode(), ok));
        co_return out;
    }());
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "Read failed: no answer within 200 ms");
    EXPECT_EQ(texts[1], "Not connected");
}

// The owner hears of a lost link once: found by an exchange, or by the idle
// watch when the peer goes away while nothing is asked. Polls spaced wider than
// the watch's start delay wake the watch with their replies; it must come back.
TEST(ClientLifecycle, ALostLinkIsReportedOnceWithOrWithoutTraffic) {
    Memory memory = reference_memory();
    // The total number of reads is answers plus reads_after; the peer closes after the last one it
    // answers.
    struct Case {
        const char* name;
        int answers;       // reads the peer answers before it closes
        int gap_ms;        // pause between the client's reads
        int reads_after;   // reads the client makes after the close
    };
    for (const Case c : {Case{"found while idle", 1, 0, 0}, Case{"found by a read", 1, 0, 2},
                         Case{"found while idle after spaced polls", 3, 700, 0}}) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer([&](PeerConn& conn) {
            if (!conn.accept_setup()) return;
            for (int i = 0; i < c.answers; ++i) {
                auto pdu = conn.read_pdu();
                if (!pdu) return;
                conn.send_pdu(memory.answer(*pdu));
            }
            conn.close();
        });
        std::vector<std::string> reasons;
        std::vector<std::string> reads;
        const auto mw0 = tags({"MW0"});
        // The coroutine returns a dummy int because run() passes on a value and its handler has no
        // form for void.
        run([&]() -> asio::awaitable<int> {
            auto client = co_await S7Client::connect(config_for(peer.port()));
            if (!client) co_return 0;
            (*client)->on_link_lost([&](ProtocolError reason) { reasons.push_back(reason.display()); });
            auto ex = co_await asio::this_coro::executor;
            for (int i = 0; i < c.answers + c.reads_after; ++i) {
                // There is no pause before the first read. In the third case the pauses of 700 ms
                // leave the link idle between polls, so the watch gets to start and is then
                // disturbed by the next reply.
                if (i > 0 && c.gap_ms > 0) {
                    asio::steady_timer gap(ex, std::chrono::milliseconds(c.gap_ms));
                    co_await gap.async_wait(asio::use_awaitable);
                }
                reads.push_back(outcome(co_await (*client)->read(mw0), "ok"));
            }
            // Time for the idle watch to start and see the close; the client stays alive meanwhile.
            asio::steady_timer wait(ex, std::chrono::milliseconds(900));
            co_await wait.async_wait(asio::use_awaitable);
            co_return 0;
        }());
        // One report, however the loss was found. In the second case two reads fail after the
        // close, and neither the second read nor the idle watch may report it again.
        ASSERT_EQ(reasons.size(), 1u) << testing::PrintToString(reasons);
        ASSERT_EQ(reads.size(), std::size_t(c.answers + c.reads_after));
        // MW0 has no image, so the peer answers it with an item error; the read as a whole still
        // counts as a success, which is what "ok" records here.
        for (int i = 0; i < c.answers; ++i) EXPECT_EQ(reads[i], "ok");
        for (int i = c.answers; i < c.answers + c.reads_after; ++i)
            EXPECT_TRUE(reads[i].starts_with("Read failed: ")) << reads[i];
    }
}

TEST(ClientLifecycle, AReplyToAnotherRequestIsRefusedAndTheConnectionDropped) {
    Memory memory = reference_memory();
    ScriptedPeer peer([&](PeerConn& c) {
        if (!c.accept_setup()) return;
        while (auto pdu = c.read_pdu()) {
            auto reply = memory.answer(*pdu);
            // Changes the low byte of the reference. The first read carries 2, so the client sees
            // 9, a number it has not sent.
            reply[5] = std::uint8_t(reply[5] + 7);
            c.send_pdu(reply);
        }
    });
    const auto word = tags({"DB1.DBW10"});
    const std::string ok = "ok";
    auto texts = run([&]() -> asio::awaitable<std::vector<std::string>> {
        std::vector<std::string> out;
        auto client = co_await S7Client::connect(config_for(peer.port()));
        if (!client) co_return std::vector<std::string>{client.error().display()};
        out.push_back(outcome(co_await (*client)->read(word), ok));
        out.push_back(outcome(co_await (*client)->read(word), ok));
        co_return out;
    }());
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "Read failed: the answer belongs to another request (PDU reference 9, sent 2)");
    // The exact texts matter: the first names both numbers, the second shows that the client gave
    // up the connection and did not go on to match a later reply.
    EXPECT_EQ(texts[1], "Not connected");
}

struct ReplyFault {
    const char* name;
    // Gets the reply as a complete frame, TPKT and COTP included, so offsets in these scripts are
    // seven higher than in the S7 PDU.
    std::function<void(PeerConn&, const Bytes& reply)> answer;
    const char* first;   // what the first read reports
    const char* second;  // what the read after it reports
    protocol::Cause cause;  // the first read's
};

TEST(ClientFaults, BrokenRepliesFailClearlyAndNeverHang) {
    // The table entry keeps a bare pointer to these characters, so the string has to live at least
    // as long as the table.
    static const std::string reset_text =
        "Read failed: the PLC closed the connection: " + os_text(asio::error::connection_reset);
    const ReplyFault faults[] = {
        {"closed mid-frame",
         [](PeerConn& c, const Bytes& reply) {
             // Ten bytes cover the seven of TPKT and COTP and the first three of the S7 header, so
             // the close falls inside a frame whose full length the client already knows.
             c.send(Bytes(reply.begin(), reply.begin() + 10));
             c.close();
         },
         "Read failed: the PLC closed the connection", "Read failed: ", protocol::Cause::Closed},
        {"length 65535 with fewer bytes",
         [](PeerConn& c, const Bytes&) {
             // Eleven bytes arrive of the 65535 announced, and the socket stays open. The client
             // waits for the rest, and the time limit must end that wait.
             c.send_hex("03 00 ff ff 02 f0 80 32 03 00 00");
             c.wait_for_close();
         },
         "Read failed: no answer within 300 ms", "Not connected", protocol::Cause::Timeout},
        {"reset",
         [](PeerConn& c, const Bytes&) { c.reset(); },
         reset_text.c_str(), "Read failed: ",
         protocol::Cause::Closed},
        // A malformed header loses the frame boundaries: the link is dropped at once, whatever follows.
        {"garbage instead of a frame",
         [](PeerConn& c, const Bytes&) {
             // The first byte, 0x47, is not the TPKT version 3, and that alone must end the
             // connection; the socket is held open so that the client's verdict does not come from
             // a close.
             c.send_hex("47 45 54 20 2f 20 48 54 54 50");
             c.wait_for_close();
         },
         "Read failed: malformed TPKT header: the answer is not ISO-on-TCP (it starts with 0x47, not 0x03)",
         "Not connected", protocol::Cause::Protocol},
        {"TPKT length shorter than its header, a good answer after it",
         [](PeerConn& c, const Bytes& reply) {
             Bytes bad = reply;
             // A TPKT header is four bytes long, so a length of 2 cannot be true. The good reply
             // sent next must not be picked up, since the client no longer knows where a frame
             // begins.
             bad[2] = 0, bad[3] = 2;
             c.send(bad);
             c.send(reply);
             c.wait_for_close();
         },
         "Read failed: malformed TPKT header: its length 2 is shorter than the header", "Not connected",
         protocol::Cause::Protocol},
        {"COTP connection confirm instead of data",
         [](PeerConn& c, const Bytes&) {
             c.send_hex("03 00 00 0b 06 d0 00 01 00 02 00");
             c.wait_for_close();
         },
         "Read failed: malformed COTP header: not a data frame (length 6, code 0xD0)", "Not connected",
         protocol::Cause::Protocol},
        {"COTP disconnect request",
         [](PeerConn& c, const Bytes&) {
             c.send_hex("03 00 00 0b 06 80 00 01 00 02 00");
             c.wait_for_close();
         },
         "Read failed: the PLC ended the connection (COTP disconnect request)", "Read failed: ", protocol::Cause::Closed},
        {"S7 protocol ID other than 0x32",
         [](PeerConn& c, const Bytes& reply) {
             Bytes bad = reply;
             // Byte 7 is the first byte of the S7 PDU. TPKT and COTP remain valid, so the fault is
             // found in the S7 layer.
             bad[7] = 0x33;
             c.send(bad);
             c.wait_for_close();
         },
         "Read failed: malformed S7 header: protocol ID 0x33, not 0x32", "Not connected", protocol::Cause::Protocol},
        {"S7 sections longer than the answer",
         [](PeerConn& c, const Bytes& reply) {
             Bytes bad = reply;
             // The data length sits at offset 8 of the S7 header. The reply to one word has 6 data
             // bytes, so a high byte of 1 makes it claim 262, far more than the frame holds.
             bad[7 + 8] = 0x01;  // the data length's high byte
             c.send(bad);
             c.wait_for_close();
         },
         "Read failed: malformed S7 header: its sections (", "Not connected", protocol::Cause::Protocol},
    };
    for (const auto& f : faults) {
        SCOPED_TRACE(f.name);
        Memory memory = reference_memory();
        ScriptedPeer peer([&](PeerConn& c) {
            if (!c.accept_setup()) return;
            auto pdu = c.read_pdu();
            if (!pdu) return;
            // The correct reply is worked out first and then handed to the fault, so apart from
            // what the script changes the frame is one the client would accept.
            f.answer(c, wire::wrap_s7(memory.answer(*pdu)));
        });
        const auto word = tags({"DB1.DBW10"});
        const std::string ok = "ok";
        std::optional<protocol::Cause> cause;
        auto texts = run([&]() -> asio::awaitable<std::vector<std::string>> {
            std::vector<std::string> out;
            auto client = co_await S7Client::connect(config_for(peer.port(), 300));
            if (!client) co_return std::vector<std::string>{client.error().display()};
            auto first = co_await (*client)->read(word);
            // Taken before the result is turned into text. If the read succeeds by mistake, cause
            // stays empty and the comparison below fails.
            if (!first) cause = first.error().cause();
            out.push_back(outcome(std::move(first), ok));
            out.push_back(outcome(co_await (*client)->read(word), ok));
            co_return out;
        }());
        ASSERT_EQ(texts.size(), 2u);
        EXPECT_TRUE(texts[0].starts_with(f.first)) << texts[0];
        EXPECT_EQ(cause, f.cause);
        EXPECT_TRUE(texts[1].starts_with(f.second)) << texts[1];
    }
}

TEST(ClientFaults, AResetFailsEveryQueuedCommandAndAReconnectWorks) {
    Memory memory = reference_memory();
    // Counts connections across runs of the script: the first one is reset, later ones are served
    // normally.
    std::atomic<int> connection{0};
    ScriptedPeer peer([&](PeerConn& c) {
        const int n = ++connection;
        if (!c.accept_setup()) return;
        if (n == 1) {
            auto pdu = c.read_pdu();
            if (pdu) c.send_pdu(memory.answer(*pdu));
            // Waits for the second request before the reset, so that the reset strikes a command
            // in progress while three more are still queued behind it.
            c.read_pdu();
            c.reset();
            return;
        }
        while (auto pdu = c.read_pdu()) c.send_pdu(memory.answer(*pdu));
    });
    const auto word = tags({"DB1.DBW10"});
    std::vector<std::string> results;
    asio::io_context io;
    // Declared after io and therefore destroyed before it, so the client does not outlive the
    // context it runs on.
    std::shared_ptr<S7Client> client;
    auto reader = [&]() -> asio::awaitable<void> {
        auto r = co_await client->read(word);
        results.push_back(outcome(r, "ok"));
    };
    auto start = [&]() -> asio::awaitable<void> {
        client = *co_await S7Client::connect(config_for(peer.port(), 2000));
        // The readers are spawned after client has been set, since they dereference it. All five
        // share the one client, so one read is on the wire and the others wait their turn.
        for (int i = 0; i < 5; ++i) asio::co_spawn(io, reader(), asio::detached);
    };
    asio::co_spawn(io, start(), asio::detached);
    // Returns when the five readers have finished. A queued command that was never woken after the
    // reset would leave its result out or keep this call from returning.
    io.run();
    ASSERT_EQ(results.size(), 5u) << testing::PrintToString(results);
    EXPECT_EQ(results[0], "ok");
    for (std::size_t i = 1; i < results.size(); ++i) EXPECT_TRUE(results[i].starts_with("Read failed: ")) << i << ": " << results[i];

    // A new client is made for the second attempt; the peer counts it as connection 2 and serves
    // it to the end.
    auto again = run([&]() -> asio::awaitable<Result<S7Client::Values>> {
        auto fresh = co_await S7Client::connect(config_for(peer.port(), 2000));
        if (!fresh) co_return fail(fresh.error());
        co_return co_await (*fresh)->read(word);
    }());
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_EQ((*again)[0], S7Value::word(1234));
}

TEST(ClientLocking, OneExchangeAtATimeOnAClient) {
    // Set by the peer's script and read by the test body, hence atomic.
    std::atomic<bool> overlapped{false};
    Memory memory = reference_memory();
    ScriptedPeer peer([&](PeerConn& c) {
        if (!c.accept_setup()) return;
        while (auto pdu = c.read_pdu()) {
            // Leaves 20 ms in which a second request could arrive if the client sent without
            // waiting for the reply.
            std::this_thread::sleep_for(20ms);
            // Nothing else may have arrived while this request is unanswered.
            if (c.has_pending()) overlapped = true;
            c.send_pdu(memory.answer(*pdu));
        }
    });
    std::vector<int> order;
    const auto word = tags({"DB1.DBW10"});
    asio::io_context io;
    std::shared_ptr<S7Client> client;
    // Coroutine lambdas must outlive their coroutines, so they are named here.
    auto reader = [&](int id) -> asio::awaitable<void> {
        auto r = co_await client->read(word);
        EXPECT_TRUE(r);
        order.push_back(id);
    };
    auto start = [&]() -> asio::awaitable<void> {
        client = *co_await S7Client::connect(config_for(peer.port()));
        for (int i = 0; i < 4; ++i) asio::co_spawn(io, reader(i), asio::detached);
    };
    asio::co_spawn(io, start(), asio::detached);
    io.run();
    // The reads must finish in the order in which they were started, so the client's queue is
    // first come, first served.
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_FALSE(overlapped);
    // Four reads of the same tag are four requests: waiting commands are not merged into one.
    EXPECT_EQ(memory.request_sizes.size(), 4u);
}

TEST(ClientLocking, ASilentPeerDoesNotDelayAnotherClient) {
    ScriptedPeer silent([](PeerConn& c) {
        if (c.accept_setup()) c.wait_for_close();
    });
    Memory memory = reference_memory();
    ScriptedPeer live([&](PeerConn& c) { memory.serve(c); });
    std::vector<std::string> finished;
    const auto mw0 = tags({"MW0"});
    const auto word = tags({"DB1.DBW10"});
    const std::string answered = "silent answered", timed_out = "silent timed out", done = "live done";
    // Both clients share one context and one thread, so a wait that blocked in either of them
    // would stop the other as well.
    asio::io_context io;
    auto stuck_reader = [&]() -> asio::awaitable<void> {
        // The limit of 1500 ms leaves the other client ample time for its twenty short exchanges
        // on loopback.
        auto stuck = *co_await S7Client::connect(config_for(silent.port(), 1500));
        auto r = co_await stuck->read(mw0);
        finished.push_back(r ? answered : timed_out);
    };
    auto live_reader = [&]() -> asio::awaitable<void> {
        auto client = *co_await S7Client::connect(config_for(live.port()));
        for (int i = 0; i < 20; ++i) co_await client->read(word);
        finished.push_back(done);
    };
    asio::co_spawn(io, stuck_reader(), asio::detached);
    asio::co_spawn(io, live_reader(), asio::detached);
    io.run();
    // The order is the proof: the live client has to be done while the other is still waiting for
    // its silent peer.
    EXPECT_EQ(finished, (std::vector<std::string>{"live done", "silent timed out"}));
}

// A status list the CPU refuses or never answers fails alone: the variable
// read after it still works, and a late answer is not taken for the read's.
TEST(ClientDiagnostics, ARefusedOrUnansweredListLeavesPollingWorking) {
    Memory memory = reference_memory();
    ScriptedPeer peer([&](PeerConn& c) {
        if (!c.accept_setup()) return;
        std::optional<Bytes> owed;  // the ignored status-list request, answered late
        while (auto pdu = c.read_pdu()) {
            // Byte 1 is the message type; 0x07 marks the user-data messages that carry status-list
            // requests. Anything else here is a variable read.
            if ((*pdu)[1] != 0x07) {
                if (owed) {
                    // The late refusal goes out first, with the old request's reference.
                    auto late = from_hex("32 07 00 00 00 00 00 0c 00 04 00 01 12 08 12 84 01 00 00 00 d4 01 0a 00 00 00");
                    // With the old reference the message is recognisable as the answer to the
                    // request the client gave up on. The client must pass over it and go on
                    // waiting, unlike the case of a reference it never sent, where it drops the
                    // link.
                    late[4] = (*owed)[4], late[5] = (*owed)[5];
                    c.send_pdu(late);
                    owed.reset();
                }
                c.send_pdu(memory.answer(*pdu));
                continue;
            }
            // The request ends with the list ID and an index, two bytes each, so the ID is the
            // fourth and third byte from the end, high byte first.
            const std::uint16_t id = std::uint16_t((*pdu)[(*pdu).size() - 4] << 8 | (*pdu)[(*pdu).size() - 3]);
            if (id == 0x00A0) {
                // Keeps the whole request, since its reference is needed for the late answer.
                // Nothing is sent, so the client runs into its 300 ms limit.
                owed = *pdu;  // ignored for now
                continue;
            }
            auto refusal = from_hex("32 07 00 00 00 00 00 0c 00 04 00 01 12 08 12 84 01 00 00 00 d4 01 0a 00 00 00");
            // Copies the request's reference into the prepared refusal. Its parameter section ends
            // with d4 01, the error the client reports as 0xD401.
            refusal[4] = (*pdu)[4], refusal[5] = (*pdu)[5];
            c.send_pdu(refusal);
        }
    });
    const auto word = tags({"DB1.DBW10"});
    auto texts = run([&]() -> asio::awaitable<std::vector<std::string>> {
        std::vector<std::string> out;
        auto client = co_await S7Client::connect(config_for(peer.port(), 300));
        if (!client) co_return std::vector<std::string>{client.error().display()};
        auto& c = **client;
        out.push_back(outcome(co_await c.read_plc_mode(), "ok"));
        auto first = co_await c.read(word);
        out.push_back(first && (*first)[0] == S7Value::word(1234) ? "read ok" : "read wrong");
        // This list is the one the peer leaves unanswered. In contrast to a variable read, its
        // time-out must not cost the connection, as the read after it shows.
        out.push_back(outcome(co_await c.read_diag_buffer(), "ok"));
        auto second = co_await c.read(word);
        // When this read fails, its own error text is recorded, so a failing comparison shows the
        // reason. This is the read that finds the late refusal ahead of its own reply.
        out.push_back(second && (*second)[0] == S7Value::word(1234) ? "read ok" : outcome(second, "read wrong"));
        co_return out;
    }());
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "Status list failed: PLC error 0xD401 (the CPU does not know this system status list)", "read ok",
                         "Status list failed: no answer within 300 ms", "read ok"}));
}

}  // namespace
