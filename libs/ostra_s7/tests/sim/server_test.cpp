// The simulator on real loopback sockets, with the library's own client and raw frames.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/read.hpp>
#include <asio/use_future.hpp>
#include <asio/write.hpp>

#include "hex.hpp"
#include "ostra/s7/client.hpp"
#include "ostra/s7/error_fix.hpp"
#include "ostra/s7/server.hpp"
#include "runtime.hpp"

namespace ostra::s7 {
namespace {

using testing_support::to_hex;
using testing_support::from_hex;
using testing_support::Runtime;

// The address alone fixes a default type by its width: DB1.DBD0 reads as a DWord, DB1.DBW22 as a
// Word. Pass a type when the same bytes mean something else, such as Real at a DBD or String at a
// DBB; it replaces the parsed type and leaves the location as it was.
S7Tag tag(std::string_view address, std::optional<S7DataType> type = std::nullopt) {
    auto t = S7Tag::parse_address(address);
    EXPECT_TRUE(t.has_value()) << address;
    if (type) t->data_type = *type;
    return *t;
}

// Each test gets a fresh fixture, so no memory image, clock or diagnostic entry carries over. A
// test calls start() first: connect() takes the port from the running server.
class Simulator : public ::testing::Test {
protected:
    // Port 0 lets the system pick a free port, so tests can run side by side. The bind address is
    // set here whatever the caller's options say. A failed ASSERT leaves only this helper, not the
    // test that called it, and server then stays null.
    void start(std::vector<S7ServerPoint> points, S7ServerOptions options = {}) {
        options.bind_address = "127.0.0.1";
        auto s = rt.run(S7Server::start(std::move(points), 0, options));
        ASSERT_TRUE(s.has_value()) << s.error().text();
        server = *s;
    }
    // Gives null when the connection fails, since an ASSERT cannot be used in a function that
    // returns a value. Check the pointer before using it.
    std::shared_ptr<S7Client> connect() {
        S7Config cfg;
        cfg.host = "127.0.0.1";
        cfg.port = server->port();
        cfg.timeout_ms = 3000;
        auto c = rt.run(S7Client::connect(cfg));
        EXPECT_TRUE(c.has_value()) << (c ? "" : c.error().display());
        return c ? *c : nullptr;
    }
    // Two levels of failure: the whole request can fail, which is reported here and gives an empty
    // list, or a single item can fail inside a good answer. The second kind is passed on to the
    // caller unreported.
    S7Client::Values read(S7Client& c, std::vector<S7Tag> tags) {
        auto r = rt.run(c.read(std::move(tags)));
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().display());
        return r ? *r : S7Client::Values{};
    }
    // The server is null if start() failed. Tests that stop the server themselves make this a
    // repeated stop, which has to stay harmless.
    void TearDown() override {
        if (server) rt.run(server->stop());
    }

    // Declared before the server so that it is destroyed after it: members go in reverse order.
    Runtime rt;
    std::shared_ptr<S7Server> server;
};

// The motor template's shape: reals, two bits, a word, plus a string.
std::vector<S7ServerPoint> motor_points() {
    // Several tests read DB1.DBW22 and expect 15234 as proof that a connection is still served,
    // and another checks the count of seven points. Change these values only together with those
    // tests.
    return {
        {tag("DB1.DBD0", S7DataType::Real), S7Value::real(1450.0f)},
        {tag("DB1.DBD4", S7DataType::Real), S7Value::real(12.4f)},
        {tag("DB1.DBX20.0"), S7Value::boolean(true)},
        {tag("DB1.DBX20.1"), S7Value::boolean(false)},
        {tag("DB1.DBW22"), S7Value::word(15234)},
        {tag("DB1.DBB30", S7DataType::String), S7Value::string("hello")},
        {tag("MB7"), S7Value::byte(0xA5)},
    };
}

TEST_F(Simulator, ServesEveryOperationOfTheOwnClient) {
    S7ServerOptions o;
    // Block number, then size in bytes. The sizes set the limits tested below: DB1 ends at byte 63
    // and DB5 at byte 15, so DB5.DBW14 is the last word that fits.
    o.data_blocks = {{1, 64}, {5, 16}};
    start(motor_points(), o);
    EXPECT_TRUE(server->running());
    EXPECT_NE(server->port(), 0);
    EXPECT_EQ(server->point_count(), 7u);
    auto c = connect();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->pdu_size(), 480);

    // Other ranges and types than the ones stored see the stored bytes.
    const auto v = read(*c, {tag("DB1.DBD0", S7DataType::Real), tag("DB1.DBD0"), tag("DB1.DBW0"), tag("DB1.DBX20.0"),
                             tag("DB1.DBX20.1"), tag("DB1.DBW22"), tag("DB1.DBB30", S7DataType::String),
                             tag("DB1.DBB31"), tag("M7.5"), tag("DB5.DBW14")});
    // 1450.0 is stored big-endian as 44 B5 40 00, so the DWord view gives 0x44B54000 and the first
    // word 0x44B5. Byte 31 is the string's current length, 5 for "hello", after the maximum length
    // in byte 30. MB7 is 0xA5, binary 1010 0101, so bit 5 is set. DB5 has no points and reads
    // zero.
    const S7Client::Values expected = {S7Value::real(1450.0f), S7Value::dword(0x44B54000), S7Value::word(0x44B5),
                                       S7Value::boolean(true), S7Value::boolean(false), S7Value::word(15234),
                                       S7Value::string("hello"), S7Value::byte(5), S7Value::boolean(true),
                                       S7Value::word(0)};
    EXPECT_EQ(v, expected);

    // Writes of every type, read back by the client and seen by the server.
    for (auto [t, value] : std::vector<std::pair<S7Tag, S7Value>>{
             {tag("DB1.DBW22"), S7Value::word(4660)},
             {tag("DB1.DBD4", S7DataType::Real), S7Value::real(10.5f)},
             {tag("DB1.DBX20.1"), S7Value::boolean(true)},
             {tag("DB1.DBB30", S7DataType::String), S7Value::string("abc")},
             {tag("DB5.DBD8"), S7Value::dword(0xDEADBEEF)},
             {tag("QB3"), S7Value::byte(200)},
         }) {
        auto w = rt.run(c->write(t, value));
        ASSERT_TRUE(w.has_value()) << w.error().display();
        // Checked from both sides: over the wire, then straight from the server's memory. An
        // encoding mistake that the client made alike in writing and reading would pass the first
        // check but not the second.
        EXPECT_EQ(read(*c, {t}), S7Client::Values{value});
        EXPECT_EQ(server->read_value(t), value);
    }
    // Bit 0 came from the start points and bit 1 from the write above: 0x01 | 0x02 = 0x03. A bit
    // write that stored the whole byte would give 0x02.
    EXPECT_EQ(read(*c, {tag("DB1.DBB20")}), S7Client::Values{S7Value::byte(0x03)}) << "the bit write kept bit 0";

    // What a CPU does not hold is refused, never made up.
    const struct { std::string_view address; std::string_view error; } refused[] = {
        {"DB9.DBW0", "item error 0x0A (object does not exist)"},
        {"DB9.DBX0.0", "item error 0x0A (object does not exist)"},
        {"DB1.DBW63", "item error 0x05 (address out of range)"},
        {"DB5.DBX16.0", "item error 0x05 (address out of range)"},
        {"MB16384", "item error 0x05 (address out of range)"},
    };
    // A refused read still succeeds as a request and carries the failure in its item, while a
    // refused single write fails as a whole and carries the text. DB1.DBW63 starts inside the
    // 64-byte block, but its second byte would be byte 64.
    for (const auto& r : refused) {
        auto got = rt.run(c->read({tag(r.address)}));
        ASSERT_TRUE(got.has_value()) << r.address;
        EXPECT_FALSE(got->front().has_value()) << r.address;
        const auto type = tag(r.address).data_type;
        // The value has to match the tag's type, so that the refusal comes from the address and
        // not from a type mismatch. MB16384 takes the last branch.
        const auto value = type == S7DataType::Bool   ? S7Value::boolean(true)
                           : type == S7DataType::Word ? S7Value::word(1)
                                                      : S7Value::byte(1);
        auto w = rt.run(c->write(tag(r.address), value));
        ASSERT_FALSE(w.has_value()) << r.address;
        EXPECT_NE(w.error().display().find(r.error), std::string::npos) << r.address << ": " << w.error().display();
    }
    ASSERT_TRUE(server->create_db(9, 4).has_value());
    EXPECT_EQ(read(*c, {tag("DB9.DBW2")}), S7Client::Values{S7Value::word(0)}) << "created while clients are connected";

    auto info = rt.run(c->read_cpu_info());
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(*info, (CpuInfo{"S7 Simulator", "SIM-000001", "SIMULATOR", "S7-1500 SIM", "V1.0.0", "6ES7 000-0SI00-0AB0",
                              "", "Vantrel simulator", ""}));
    auto mode = rt.run(c->read_plc_mode());
    ASSERT_TRUE(mode.has_value());
    EXPECT_EQ(mode->mode, "RUN");
    auto diag = rt.run(c->read_diag_buffer());
    ASSERT_TRUE(diag.has_value());
    // Entries come newest first: index 0 is the change to RUN and index 2 the power-on that began
    // the start.
    ASSERT_EQ(diag->entry_count, 3) << "its own start";
    EXPECT_EQ(diag->entries[0].event_text, "Mode change from STARTUP to RUN");
    EXPECT_EQ(diag->entries[2].event_text, "Power on with backup");

    auto blocks = rt.run(c->list_blocks());
    ASSERT_TRUE(blocks.has_value()) << blocks.error().display();
    std::vector<std::string> names;
    for (const auto& b : *blocks) names.push_back(b.block_type + std::to_string(b.block_number));
    // OB1 is listed although no code block was configured, and DB9 because create_db added it
    // after the start. Deleting DB1 below therefore leaves three: OB1, DB5 and DB9.
    EXPECT_EQ(names, (std::vector<std::string>{"OB1", "DB1", "DB5", "DB9"}));
    auto up = rt.run(c->upload_block(BlockType::DB, 5));
    ASSERT_TRUE(up.has_value()) << up.error().display();
    EXPECT_FALSE(up->empty());
    EXPECT_TRUE(rt.run(c->delete_block(BlockType::DB, 1)).has_value());
    EXPECT_EQ(rt.run(c->list_blocks()).value().size(), 3u);
    rt.run(c->disconnect());
}

// The block directory, upload, delete, clock and mode in the standard forms;
// 150 data blocks need more than one answer for their list.
TEST_F(Simulator, BlocksClockAndModeInTheStandardForms) {
    std::vector<S7ServerPoint> points;
    // Each block's word holds the block's own number, so a later check can tell from the value
    // which block it read and what its start value was.
    for (std::uint16_t n = 1; n <= 150; ++n)
        points.push_back({tag("DB" + std::to_string(n) + ".DBW0"), S7Value::word(n)});
    S7ServerOptions options;
    options.code_blocks = {{BlockType::FC, 7, "SCALE"}};
    start(points, options);
    auto c = connect();
    ASSERT_TRUE(c);

    auto counts = rt.run(c->read_block_counts());
    ASSERT_TRUE(counts) << counts.error().display();
    EXPECT_EQ(*counts, (std::vector<BlockCount>{{"OB", 1}, {"FB", 0}, {"FC", 1}, {"DB", 150}, {"SDB", 0}, {"SFC", 0}, {"SFB", 0}}));
    auto all = rt.run(c->list_blocks());
    ASSERT_TRUE(all) << all.error().display();
    // 1 OB + 1 FC + 150 DBs. The checks on the first, second and last entry also pin the order of
    // the joined list.
    ASSERT_EQ(all->size(), 152u);
    EXPECT_EQ(all->front(), (BlockListEntry{"OB", 1, 0x22, "STL"}));
    EXPECT_EQ((*all)[1], (BlockListEntry{"FC", 7, 0x22, "STL"}));
    EXPECT_EQ(all->back(), (BlockListEntry{"DB", 150, 0x22, "DB"}));
    // A type without blocks gives an empty list, not an error. Asking for one missing block, as
    // below, is an error.
    EXPECT_EQ(rt.run(c->list_blocks_of_type(BlockType::SFB)).value(), std::vector<BlockListEntry>{});

    auto info = rt.run(c->read_block_info(BlockType::DB, 2));
    ASSERT_TRUE(info) << info.error().display();
    EXPECT_EQ(info->language, "DB");
    EXPECT_EQ(info->code_size, 2);
    // 94 bytes in all for a block with one word of data, the same length that the upload of DB3
    // gives below.
    EXPECT_EQ(info->load_size, 36u + 2 + 20 + 36);
    EXPECT_EQ(info->name, "DB2");
    auto missing = rt.run(c->read_block_info(BlockType::FB, 9));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "Block info failed: PLC error 0xD20E (object does not exist)");

    auto block = rt.run(c->upload_block(BlockType::DB, 3));
    ASSERT_TRUE(block) << block.error().display();
    EXPECT_EQ(block->size(), 94u);
    // DB3.DBW0 holds 3, big-endian 00 03, and starts right after the 36 header bytes.
    EXPECT_EQ((*block)[36], 0x00);
    EXPECT_EQ((*block)[37], 0x03) << "the DB's own bytes follow the header";
    auto ob = rt.run(c->upload_block(BlockType::OB, 1));
    ASSERT_TRUE(ob) << ob.error().display();
    EXPECT_EQ(ob->size(), 36u + 2 + 20 + 36);
    auto none = rt.run(c->upload_block(BlockType::FB, 1));
    ASSERT_FALSE(none);
    // Upload and delete report a missing block as 0xD209, block info as 0xD20E. The text is the
    // same for both, so only the code tells them apart.
    EXPECT_EQ(none.error().display(), "Upload block failed: PLC error 0xD209 (object does not exist)");

    ASSERT_TRUE(rt.run(c->delete_block(BlockType::DB, 1)));
    // Index 3 is DB in the order of the counts checked above.
    EXPECT_EQ(rt.run(c->read_block_counts()).value()[3], (BlockCount{"DB", 149}));
    auto gone = read(*c, {tag("DB1.DBW0")});
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_FALSE(gone[0]) << "a deleted DB's items do not exist";
    EXPECT_FALSE(rt.run(c->write(tag("DB1.DBW0"), S7Value::word(1))));
    auto again = rt.run(c->delete_block(BlockType::DB, 1));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().display(), "Delete block failed: PLC error 0xD209 (object does not exist)");
    EXPECT_EQ(error_fix(again.error()), "check the block's type and number: `blocks` lists the blocks the CPU holds");

    const auto target = PlcDateTime::parse_iso("2031-05-06T07:08:09.250").value();
    ASSERT_TRUE(rt.run(c->set_clock(target)));
    auto clock = rt.run(c->read_clock());
    ASSERT_TRUE(clock) << clock.error().display();
    // The clock runs on after it is set, so the reading may be later than the target but not
    // earlier. The minute of slack allows for a slow machine.
    EXPECT_GE(clock->epoch_ms(), target.epoch_ms());
    EXPECT_LT(clock->epoch_ms(), target.epoch_ms() + 60'000);
    const auto set_entry = rt.run(c->read_diag_buffer()).value().entries.at(0);
    EXPECT_EQ(set_entry.event_number, 0xA001) << "the clock change is recorded";
    EXPECT_TRUE(set_entry.timestamp.starts_with("2031-05-06")) << "stamped by the CPU's clock: " << set_entry.timestamp;

    EXPECT_TRUE(server->program_running());
    ASSERT_TRUE(rt.run(c->cpu_control(CpuCommand::Stop)));
    // Stopping the CPU ends the program, not the communication: the mode, the diagnostic buffer
    // and the restart command all go over the same connection.
    EXPECT_FALSE(server->program_running());
    EXPECT_EQ(server->mode_name(), "STOP");
    EXPECT_EQ(rt.run(c->read_plc_mode()).value().mode, "STOP");
    const auto stop_entry = rt.run(c->read_diag_buffer()).value().entries.at(0);
    EXPECT_EQ(stop_entry.event_number, 0x4304);
    EXPECT_TRUE(stop_entry.timestamp.starts_with("2031-05-06")) << stop_entry.timestamp;
    // Overwrites the start value 2 while the CPU is in STOP. Without this the check after the cold
    // restart would pass even if nothing had been restored.
    rt.run(server->set_value(tag("DB2.DBW0"), S7Value::word(999)));
    ASSERT_TRUE(rt.run(c->cpu_control(CpuCommand::ColdRestart)));
    EXPECT_EQ(server->mode_name(), "RUN");
    const auto after = rt.run(c->read_diag_buffer()).value().entries;
    ASSERT_GE(after.size(), 3u);
    EXPECT_EQ(after[0].event_number, 0x4302) << "STARTUP to RUN, newest first";
    EXPECT_EQ(server->read_value(tag("DB2.DBW0")), S7Value::word(2)) << "a cold restart restores the start values";
    // DB1's start value was 1, so reading 0 shows that the restart did not bring it back.
    EXPECT_EQ(server->read_value(tag("DB1.DBW0")), S7Value::word(0)) << "a deleted DB stays deleted";
    ASSERT_TRUE(rt.run(c->cpu_control(CpuCommand::Compress)));
    ASSERT_TRUE(rt.run(c->cpu_control(CpuCommand::CopyRamToRom)));
    rt.run(c->disconnect());
}

TEST_F(Simulator, SettersEncodeIntoTheImage) {
    start({});
    auto c = connect();
    ASSERT_TRUE(c);
    rt.run(server->set_value(tag("DB1.DBD0", S7DataType::Real), S7Value::real(1450.0f)));
    // Changes one bit inside the Real just stored: byte 1 goes from B5 (1011 0101) to B7 (1011
    // 0111), so the DWord read below is 0x44B74000 and not 0x44B54000.
    rt.run(server->set_bool(tag("DB1.DBX1.1"), true));
    // This is bit 0 of the word's first byte, DBX22.0, not the lowest bit of its number. That is
    // why the test reads DBB22, the high byte, and expects 1.
    rt.run(server->set_bool(tag("DB1.DBW22"), true));      // a Word tag: its bit 0
    rt.run(server->set_value(tag("DB1.DBW22"), S7Value::boolean(true)));
    rt.run(server->set_bool(tag("DB1.DBX20.0"), false));
    const auto v = read(*c, {tag("DB1.DBD0"), tag("DB1.DBX1.1"), tag("DB1.DBB22"), tag("DB1.DBX20.0")});
    EXPECT_EQ(v, (S7Client::Values{S7Value::dword(0x44B74000), S7Value::boolean(true), S7Value::byte(1),
                                   S7Value::boolean(false)}));
    // The server started without points or blocks, so DB1 exists only because the setters created
    // it.
    EXPECT_EQ(server->data_blocks(), std::vector<std::uint16_t>{1});
}

// A string point's data block holds its declared maximum: a client writes it whole, in as many
// pieces as its PDU needs, and reads it back.
TEST_F(Simulator, StringPointsReserveTheirDeclaredMaximum) {
    start({{tag("DB2.DBB400", S7DataType::WString), S7Value::of(S7DataType::WString, "short")},
           {tag("DB3.DBB0", S7DataType::String), S7Value::string("x")}});
    std::string wide, narrow;
    // 254 characters is the longest String. The repeating alphabet makes a piece stored at a wrong
    // offset visible, unless it is off by a multiple of 26.
    for (int i = 0; i < 254; ++i) wide += char('A' + i % 26), narrow += char('a' + i % 26);
    // The WString takes 4 + 2 * 254 = 512 bytes and the String 2 + 254 = 256. At 240 both need
    // several pieces, at 480 only the WString does, and at 960 each fits in one.
    for (const std::uint16_t pdu : {240, 480, 960}) {
        SCOPED_TRACE(pdu);
        S7Config cfg;
        cfg.host = "127.0.0.1";
        cfg.port = server->port();
        cfg.pdu_size = pdu;
        auto c = rt.run(S7Client::connect(cfg));
        ASSERT_TRUE(c) << c.error().display();
        const S7Value long_wide = S7Value::of(S7DataType::WString, wide), long_narrow = S7Value::string(narrow);
        auto w = rt.run((*c)->write(tag("DB2.DBB400", S7DataType::WString), long_wide));
        ASSERT_TRUE(w) << w.error().display();
        w = rt.run((*c)->write(tag("DB3.DBB0", S7DataType::String), long_narrow));
        ASSERT_TRUE(w) << w.error().display();
        EXPECT_EQ(read(**c, {tag("DB2.DBB400", S7DataType::WString), tag("DB3.DBB0", S7DataType::String)}),
                  (S7Client::Values{long_wide, long_narrow}));
        rt.run((*c)->disconnect());
    }
}

TEST_F(Simulator, SeveralClientsAtOnce) {
    S7ServerOptions o;
    o.data_blocks = {{2, 16}};
    start(motor_points(), o);
    // Client i owns the word at byte 2 * i, so eight clients fill the 16 bytes of DB2 exactly.
    // More clients need a larger block. The largest value, 7 * 1000 + 99 = 7099, fits a word.
    constexpr int kClients = 8, kRounds = 100;
    std::vector<std::shared_ptr<S7Client>> clients;
    for (int i = 0; i < kClients; ++i) clients.push_back(connect());
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int i = 0; i < kClients; ++i) {
        // i is captured by value because the loop changes it while the threads run. Failures are
        // counted in an atomic and checked once after the join.
        threads.emplace_back([&, i] {
            const auto own = tag("DB2.DBW" + std::to_string(2 * i));
            for (int k = 0; k < kRounds; ++k) {
                const auto value = S7Value::word(std::uint16_t(i * 1000 + k));
                if (!rt.run(clients[i]->write(own, value))) ++wrong;
                auto r = rt.run(clients[i]->read({own, tag("DB1.DBW22")}));
                // Its own word shows that no other client's write landed there, and the shared
                // DB1.DBW22, which nobody writes, that answers are not mixed up between
                // connections.
                if (!r || (*r)[0] != value || (*r)[1] != S7Value::word(15234)) ++wrong;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(server->connection_count(), std::size_t(kClients));
}

// Raw blocking socket for frames no well-behaved client sends.
struct HexPeer {
    // Must come before the socket, which is built on it. It is never run, because the calls here
    // all block.
    asio::io_context io;
    asio::ip::tcp::socket s{io};
    explicit HexPeer(std::uint16_t port) { s.connect({asio::ip::make_address("127.0.0.1"), port}); }
    void send(std::string_view h) { asio::write(s, asio::buffer(from_hex(h))); }
    // One answer frame, or "closed" when the server ended the connection.
    std::string receive() {
        std::vector<std::uint8_t> head(4);
        std::error_code ec;
        asio::read(s, asio::buffer(head), ec);
        if (ec) return "closed";
        // The length in bytes 2 and 3 is big-endian and counts the 4 header bytes: 00 16 is 22, so
        // 18 more bytes follow.
        std::vector<std::uint8_t> rest((std::size_t(head[2]) << 8 | head[3]) - 4);
        asio::read(s, asio::buffer(rest), ec);
        if (ec) return "closed";
        head.insert(head.end(), rest.begin(), rest.end());
        return to_hex(head);
    }
    // Does the connection request and the PDU set-up, whose last two bytes, 01 e0, ask for 480.
    // Both answers are read and dropped, so the next receive() returns the answer to the test's
    // own frame.
    void set_up() {
        send("03 00 00 16 11 e0 00 00 00 01 00 c0 01 0a c1 02 01 00 c2 02 01 01");
        receive();
        send("03 00 00 19 02 f0 80 32 01 00 00 00 00 00 08 00 00 f0 00 00 01 00 01 01 e0");
        receive();
    }
};

TEST_F(Simulator, MalformedFramesEndOnlyTheirConnection) {
    start(motor_points());
    // Opened before the bad frames and used after each of them: it shows that the server closes
    // the faulty connection and no other.
    auto c = connect();
    ASSERT_TRUE(c);
    const struct { std::string_view name; bool set_up; std::string_view frame; } cases[] = {
        {"bad TPKT version", false, "04 00 00 16 11 e0 00 00 00 01 00 c0 01 0a c1 02 01 00 c2 02 01 01"},
        {"TPKT length below 4", true, "03 00 00 02"},
        {"12-byte payload", true, "03 00 00 10 02 f0 80 32 01 00 00 00 00 00 00 00"},
        {"not protocol 0x32", true, "03 00 00 11 02 f0 80 33 01 00 00 00 00 00 00 00 00"},
        {"short setup", false, "03 00 00 16 11 e0 00 00 00 01 00 c0 01 0a c1 02 01 00 c2 02 01 01 03 00 00 06 02 f0"},
    };
    for (const auto& k : cases) {
        HexPeer peer(server->port());
        if (k.set_up) peer.set_up();
        peer.send(k.frame);
        std::string got = peer.receive();
        if (got != "closed") got = peer.receive();  // the short setup first gets its confirm
        EXPECT_EQ(got, "closed") << k.name;
        EXPECT_EQ(read(*c, {tag("DB1.DBW22")}), S7Client::Values{S7Value::word(15234)}) << k.name;
    }

    // A peer that stops in mid-frame holds only its own connection.
    HexPeer stalled(server->port());
    stalled.set_up();
    // Announces 0x1f = 31 bytes but sends 9, so the server is left waiting for the rest. The peer
    // stays in scope, and its socket open, during the read below.
    stalled.send("03 00 00 1f 02 f0 80 32 01");
    EXPECT_EQ(read(*c, {tag("DB1.DBW22")}), S7Client::Values{S7Value::word(15234)});
}

TEST_F(Simulator, StopRefusesNewConnectionsAndServesOldOnes) {
    start(motor_points());
    auto before = connect();
    ASSERT_TRUE(before);
    rt.run(server->stop());
    // A second stop must do nothing. The port number stays readable afterwards, and the refused
    // connection below relies on that.
    rt.run(server->stop());
    EXPECT_FALSE(server->running());

    S7Config cfg;
    cfg.host = "127.0.0.1";
    cfg.port = server->port();
    cfg.timeout_ms = 2000;
    auto refused = rt.run(S7Client::connect(cfg));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().cause(), protocol::Cause::Refused) << refused.error().display();

    // stop() closes only the listener. A client connected earlier can still read and write, and
    // its writes reach the server's memory.
    EXPECT_EQ(read(*before, {tag("DB1.DBW22")}), S7Client::Values{S7Value::word(15234)});
    EXPECT_TRUE(rt.run(before->write(tag("DB1.DBW22"), S7Value::word(7))).has_value());
    EXPECT_EQ(server->read_value(tag("DB1.DBW22")), S7Value::word(7));
}

TEST_F(Simulator, CloseConnectionsEndsTheClientsItServes) {
    start(motor_points());
    auto a = connect();
    auto b = connect();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(server->client_endpoints().size(), 2u);
    // Stopping first keeps new clients out, and closing then ends those already connected.
    rt.run(server->stop());
    rt.run(server->close_connections());
    // Neither client reads the frozen memory of a server that is gone.
    EXPECT_FALSE(rt.run(a->read({tag("DB1.DBW22")})).has_value());
    EXPECT_FALSE(rt.run(b->read({tag("DB1.DBW22")})).has_value());
    // The list may empty a little after close_connections() returns, so this polls for about a
    // second at most instead of checking once.
    for (int i = 0; i < 100 && !server->client_endpoints().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(server->client_endpoints().empty());
    // Nothing left to close: a second call is harmless.
    rt.run(server->close_connections());
}

TEST_F(Simulator, BindFailureLeavesNothingOpen) {
    start({});
    S7ServerOptions o;
    o.bind_address = "127.0.0.1";
    // Takes the port the first server is listening on, so the bind has to fail. The last check
    // shows that the first server kept its endpoint.
    auto second = rt.run(S7Server::start({}, server->port(), o));
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().cause(), ostra::protocol::Cause::AddressInUse) << second.error().text();
    EXPECT_NE(second.error().text().find("in use"), std::string::npos) << second.error().text();
    o.bind_address = "not an address";
    EXPECT_FALSE(rt.run(S7Server::start({}, 0, o)).has_value());
    EXPECT_EQ(server->endpoint_text(), "127.0.0.1:" + std::to_string(server->port()));
}

TEST_F(Simulator, ClientWritesCreateNoDataBlocks) {
    start({});
    auto c = connect();
    ASSERT_TRUE(c);
    int accepted = 0;
    std::string refusal;
    for (int db = 1; db <= 40; ++db) {
        // The last byte of the largest possible block. If writes created blocks, each of these
        // would cost the simulator 64 KiB. The error is "does not exist" rather than "out of
        // range", so the block is looked up before the offset.
        auto w = rt.run(c->write(tag("DB" + std::to_string(db) + ".DBB65535"), S7Value::byte(1)));
        if (w) ++accepted;
        else refusal = w.error().display();
    }
    EXPECT_EQ(accepted, 0);
    EXPECT_EQ(refusal, "Write failed: item error 0x0A (object does not exist)");
    EXPECT_TRUE(server->data_blocks().empty());
    // The simulator's own setters create what they store into.
    rt.run(server->set_value(tag("DB40.DBB65535"), S7Value::byte(9)));
    EXPECT_EQ(read(*c, {tag("DB40.DBB65535")}), S7Client::Values{S7Value::byte(9)});
    EXPECT_EQ(server->data_blocks(), std::vector<std::uint16_t>{40});
}

TEST_F(Simulator, ExplicitDataBlocksAreCheckedAtStart) {
    const struct { std::string_view name; S7ServerDataBlock db; } bad[] = {
        {"DB0", {0, 10}}, {"empty", {3, 0}}, {"larger than 64 KiB", {3, 65537}}};
    // Calls S7Server::start directly, since the fixture's start() treats a failure as a test
    // failure. 65537 is one byte over the largest size, and 65536 is accepted below.
    for (const auto& b : bad) {
        S7ServerOptions o;
        o.bind_address = "127.0.0.1";
        o.data_blocks = {b.db};
        EXPECT_FALSE(rt.run(S7Server::start({}, 0, o)).has_value()) << b.name;
    }
    start({});
    EXPECT_FALSE(server->create_db(0, 4).has_value());
    EXPECT_FALSE(server->create_db(4, 0).has_value());
    ASSERT_TRUE(server->create_db(4, 65536).has_value());
    ASSERT_TRUE(server->create_db(4, 2).has_value()) << "a second call sets the size";
    auto c = connect();
    ASSERT_TRUE(c);
    // After the shrink to 2 bytes DBW0 still fits and DBW2 starts past the end. Both go in one
    // request, so this also shows that a bad item does not spoil the good one beside it.
    auto got = rt.run(c->read({tag("DB4.DBW0"), tag("DB4.DBW2")}));
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE((*got)[0].has_value());
    EXPECT_FALSE((*got)[1].has_value());
}

}  // namespace
}  // namespace ostra::s7
