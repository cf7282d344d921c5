// Every device command against the real simulator on loopback.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "harness.hpp"
#include "vantrel/base64.hpp"

namespace backend_test {
namespace {

namespace fs = std::filesystem;

// A backend with a running simulator and one device "plc" connected to it.
class WithSimulator : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each TEST_F, so each test starts with its own
    // backend and simulator and sees none of another test's writes. The order is fixed: port must
    // be taken from the sim_start answer before config() can be used to connect "plc".
    void SetUp() override {
        // The points give their type in three ways: named, null and left out. DB2 and DB3 are
        // 64-byte blocks that the write tests use, away from the DB1 values that the read tests
        // expect. Port 0 lets the system pick a free port, so the real one is known only from the
        // answer.
        auto started = ok(call(backend, "sim_start", {{"points", Json::parse(R"([
            {"address": "DB1.DBD0", "data_type": "Real", "value": 1450},
            {"address": "DB1.DBW4", "data_type": null, "value": 7},
            {"address": "M0.1", "value": 1}
        ])")}, {"dataBlocks", Json::parse(R"([{"number": 2, "size": 64}, {"number": 3, "size": 64}])")}, {"port", 0}}));
        port = started["port"].get<std::uint16_t>();
        ok(call(backend, "connect", {{"deviceId", "plc"}, {"config", config()}}));
    }
    // Reads port at the moment of the call, so it is of use only once SetUp has stored the
    // simulator's port. Rack and slot are left out on purpose of the defaults checked below.
    Json config() const { return {{"host", "127.0.0.1"}, {"port", port}}; }
    // Goes through ok, so it suits reads that must succeed. Tests that expect the whole command to
    // be refused use call and err directly.
    Json read(const Json& tags) { return ok(call(backend, "read_tags", {{"deviceId", "plc"}, {"tags", tags}})); }
    // Wraps the single tag in an array and unwraps the first answer. A tag that fails by itself
    // comes back here as an object with an "error" key, so it shows as a mismatch in the caller's
    // comparison.
    Json read_one(const std::string& address, const std::string& type) {
        return read(Json::array({{{"address", address}, {"data_type", type}}}))[0];
    }

    // This set has no upload_block_to_file, so the upload test makes a second Backend for it. With
    // a null first argument there is no event sink; the tests that look at events pass one there.
    vantrel::Backend backend{nullptr, 2, vantrel::CommandSet::Browser};
    std::uint16_t port = 0;
};

// Each failure reaches the caller with the kind the page hints by, and one prefix in its text.
TEST_F(WithSimulator, FailuresCarryTheirKind) {
    const std::uint16_t closed_port = 1;  // nothing listens on port 1 of loopback
    // The field kind is the expected text; the function of the same name, used in the loop, takes
    // the kind out of a result.
    struct Case {
        const char* name;
        const char* command;
        Json args;
        const char* kind;
    };
    // Each row fails at a different stage: reading the arguments, finding the device, opening the
    // connection. The unknown device is asked for an empty tag list, so an empty list does not
    // excuse a wrong device id.
    const Case cases[] = {
        {"missing argument", "read_tags", {{"deviceId", "plc"}}, "bad_input"},
        {"unknown device", "read_tags", {{"deviceId", "none"}, {"tags", Json::array()}}, "not_connected"},
        {"closed port", "connect", {{"deviceId", "x"}, {"config", {{"host", "127.0.0.1"}, {"port", closed_port}}}}, "refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto o = call(backend, c.command, c.args);
        EXPECT_EQ(kind(o), c.kind) << (o ? o->dump() : o.error().text);
        // A result that holds a value has no error to look at, so the text check runs only after a
        // failure. The expectation above has already reported an unexpected success.
        if (!o) {
            // The first and the last match are at the same place when the prefix occurs once, and
            // both are npos when it does not occur. A text wrapped twice, such as "A failed: B
            // failed: x", gives 2 and 12 and is caught.
            EXPECT_EQ(o.error().text.find("failed:"), o.error().text.rfind("failed:")) << o.error().text;
        }
    }
}

TEST_F(WithSimulator, ConnectReportsTheDeviceWithDefaults) {
    // The config carries an id of its own, "x", which must lose to the deviceId "other".
    auto info = ok(call(backend, "connect", {{"deviceId", "other"}, {"config", {{"id", "x"}, {"host", "127.0.0.1"},
                                                                               {"port", port}}}}));
    // Comparing the dumped text checks the order of the keys as well as their values. Rack 0 and
    // slot 1 were not in the request, so they must have been filled in.
    EXPECT_EQ(info.dump(), R"({"id":"other","host":"127.0.0.1","port":)" + std::to_string(port) +
                               R"(,"rack":0,"slot":1})");
    // Connecting an id again replaces it; it is still listed once.
    ok(call(backend, "connect", {{"deviceId", "other"}, {"config", config()}}));
    auto ids = ok(call(backend, "list_devices"));
    std::vector<std::string> sorted = ids.get<std::vector<std::string>>();
    // Sorted first, so the test does not depend on the order in which devices are listed. "plc" is
    // there from SetUp.
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::string>{"other", "plc"}));
}

TEST_F(WithSimulator, FailedReconnectKeepsTheWorkingClient) {
    // Nothing listens on port 1 of loopback.
    auto refused = call(backend, "connect", {{"deviceId", "plc"}, {"config", {{"host", "127.0.0.1"}, {"port", 1}}}});
    // Only the start of the text is compared, because what follows the address is the reason for
    // this particular failure.
    EXPECT_TRUE(err(refused).starts_with("Connection failed: 127.0.0.1:1: ")) << err(refused);
    // This read uses the connection from SetUp. If connect dropped the old client before the new
    // one had succeeded, it would fail here.
    EXPECT_EQ(read_one("DB1.DBD0", "Real"), 1450.0);
}

TEST_F(WithSimulator, ReadsValuesInOrder) {
    // The second tag has a key that reading does not need, which must do no harm. The third has no
    // type, and its bit address alone makes the answer true, although the simulator was given the
    // number 1.
    auto values = read(Json::parse(R"([
        {"address": "DB1.DBD0", "data_type": "Real"},
        {"address": "DB1.DBW4", "data_type": "Int", "name": "ignored"},
        {"address": "M0.1"}
    ])"));
    EXPECT_EQ(values, Json::parse("[1450.0, 7, true]"));
    EXPECT_EQ(read(Json::array()), Json::array());
    // The address is valid here, so the refusal can come only from the type. It fails the command
    // as a whole and does not become an entry in the answer.
    auto unknown = call(backend, "read_tags", {{"deviceId", "plc"}, {"tags", Json::parse(R"([
        {"address": "DB1.DBW4", "data_type": "Foo"}])")}});
    EXPECT_EQ(err(unknown), "Unknown data type: 'Foo'");
}

// Bytes that hold no value of the tag's type are that tag's error, never shown as a number.
TEST_F(WithSimulator, BytesThatHoldNoValueAreAPerTagError) {
    // In BCD each hex digit must be 0 to 9, and A, B and C are not. As a plain Word the same bits
    // are a good value: 10*256 + 11*16 + 12 = 2748.
    ok(call(backend, "write_tag", {{"deviceId", "plc"}, {"address", "DB2.DBW40"}, {"dataType", "Word"}, {"value", 0x0ABC}}));
    // The same word is read twice in one request. The S5Time entry holds its error in its own
    // place, and the untyped entry beside it still gets its number.
    EXPECT_EQ(read(Json::parse(R"([{"address": "DB2.DBW40", "data_type": "S5Time"}, {"address": "DB2.DBW40"}])")),
              Json::parse(R"([{"error": "not a S5Time: the word 0x0ABC is not BCD"}, 2748])"));
}

TEST_F(WithSimulator, BadAddressFailsTheWholeRead) {
    // The bad address stands between two good ones, and neither of those gets a value. This
    // differs from the test above, where the address is fine and only the bytes do not fit the
    // type.
    auto r = call(backend, "read_tags", {{"deviceId", "plc"}, {"tags", Json::parse(R"([
        {"address": "DB1.DBW0"}, {"address": "XYZ"}, {"address": "M0.1"}])")}});
    EXPECT_TRUE(err(r).starts_with("Invalid address 'XYZ': ")) << err(r);
}

// One write and the value a read must return afterwards. The two differ where the input is
// accepted in another form, such as the text "12" for 12 or the number 0 for false.
struct WriteCase {
    const char* type;
    const char* address;
    Json value;
    Json read_back;
};

TEST_F(WithSimulator, WritesExactValues) {
    // The LInt is 2^53 + 1, which a double cannot hold, so it travels as text both ways. The four
    // Bool rows alternate true and false on one bit, so a write that did nothing would be noticed.
    // The second Byte row leaves 12 in DB2.DBB0, which the refusals below rely on.
    const WriteCase cases[] = {
        {"Byte", "DB2.DBB0", 3.0, 3},        {"Byte", "DB2.DBB0", "12", 12},  {"int", "DB2.DBW2", -5, -5},
        {"dword", "DB2.DBD4", 70000, 70000}, {"REAL", "DB2.DBD8", 0.1, 0.1},  {"LInt", "DB2.DBB16", "-9007199254740993", "-9007199254740993"},
        {"Bool", "DB2.DBX12.0", true, true}, {"Bool", "DB2.DBX12.0", 0, false},
        {"Bool", "DB2.DBX12.0", 1, true},    {"Bool", "DB2.DBX12.0", "FALSE", false},
        {"DTL", "DB2.DBB24", "2024-03-15T13:45:30.5", "2024-03-15T13:45:30.500000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.value.dump());
        ok(call(backend, "write_tag", {{"deviceId", "plc"}, {"address", c.address}, {"dataType", c.type},
                                       {"value", c.value}}));
        // Reads back with the type name as the row spells it, so "int", "dword" and "REAL" must be
        // accepted by reads as well as by writes.
        EXPECT_EQ(read_one(c.address, c.type), c.read_back);
    }
    // Values the type cannot hold are refused, and the PLC keeps what it had.
    const std::tuple<const char*, Json, const char*> refused[] = {
        {"Byte", 300, "300 is out of range for Byte (0 to 255)"},
        {"Byte", -5, "-5 is out of range for Byte (0 to 255)"},
        {"Byte", true, "true is not a number for Byte"},
        {"Byte", "abc", "'abc' is not a number"},
        {"Byte", 2.5, "2.5 is not a whole number for Byte"},
    };
    for (const auto& [type, value, text] : refused) {
        SCOPED_TRACE(value.dump());
        auto r = call(backend, "write_tag", {{"deviceId", "plc"}, {"address", "DB2.DBB0"}, {"dataType", type}, {"value", value}});
        EXPECT_EQ(err(r), text);
        // 12 is what the table above wrote last to this byte. A write that cut the value down to
        // fit would leave something else: 300 would become 44, -5 would become 251 and 2.5 would
        // become 2.
        EXPECT_EQ(read_one("DB2.DBB0", "Byte"), 12);
    }
    // A string's first byte is its capacity; give it room before writing text.
    ok(call(backend, "write_tag", {{"deviceId", "plc"}, {"address", "DB3.DBB0"}, {"dataType", "Byte"}, {"value", 20}}));
    // The number 42 is accepted for a String and stored as its text. The address is the same as
    // for the capacity byte, because a String is addressed by the place where its header begins.
    ok(call(backend, "write_tag", {{"deviceId", "plc"}, {"address", "DB3.DBB0"}, {"dataType", "String"}, {"value", 42}}));
    EXPECT_EQ(read_one("DB3.DBB0", "String"), "42");
}

TEST_F(WithSimulator, WriteChecksAddressThenType) {
    // Both the address and the type are wrong, and the error names the address, which fixes the
    // order of the two checks. The next call has a good address, so the type error comes through.
    auto bad_both = call(backend, "write_tag", {{"deviceId", "plc"}, {"address", "Q"}, {"dataType", "Foo"}, {"value", 1}});
    EXPECT_TRUE(err(bad_both).starts_with("Invalid address 'Q': ")) << err(bad_both);
    auto bad_type = call(backend, "write_tag", {{"deviceId", "plc"}, {"address", "MW0"}, {"dataType", "Foo"}, {"value", 1}});
    EXPECT_EQ(err(bad_type), "Unknown data type: 'Foo'");
}

TEST_F(WithSimulator, DiagnosticsHaveTheirKeys) {
    // The keys are listed in the order in which the answer gives them. Both sides are compared as
    // vectors, so a missing, added or moved key fails the test.
    const std::pair<const char*, std::vector<std::string>> expected[] = {
        {"get_cpu_info", {"module_type", "serial_number", "as_name", "module_name", "firmware_version", "order_number",
                          "plant_id", "copyright", "memory_card_serial"}},
        {"get_plc_mode", {"mode"}},
        {"get_diag_buffer", {"entry_count", "entries"}},
        {"get_protection", {"switch_level", "parameter_level", "effective_level", "mode_switch", "startup_switch"}},
        {"get_capabilities", {"max_pdu", "max_connections", "mpi_rate", "bus_rate"}},
    };
    for (const auto& [cmd, keys] : expected) {
        auto r = ok(call(backend, cmd, {{"deviceId", "plc"}}));
        std::vector<std::string> got;
        for (const auto& [k, v] : r.items()) got.push_back(k);
        EXPECT_EQ(got, keys) << cmd;
    }
    auto blocks = ok(call(backend, "list_blocks", {{"deviceId", "plc"}}));
    ASSERT_TRUE(blocks.is_array());
    // These must be ASSERTs, since going on with an empty list would index an element that is not
    // there.
    ASSERT_FALSE(blocks.empty());
    EXPECT_TRUE(blocks[0].contains("block_type") && blocks[0].contains("block_number"));
}

TEST_F(WithSimulator, UploadWritesExactlyTheBlockBytes) {
    // The process id in the name keeps test runs at the same time out of each other's folder,
    // which matters for the exact directory listing at the end.
    const fs::path dir = fs::temp_directory_path() / ("vantrel_upload_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path file = dir / "DB_1.mc7";
    // The stream is a temporary that closes at the end of the statement, so the old text is in the
    // file before the upload starts. Any of it left after the block would make the file longer
    // than the length in the block's header.
    std::ofstream(file) << "old content that is longer than the block, to be replaced entirely";
    // Writing to a path is the window's: its save dialog chose the path.
    vantrel::Backend window{nullptr};
    ok(call(window, "connect", {{"deviceId", "plc"}, {"config", config()}}));
    // The backend is a parameter so that the same request can go to the window and to the browser
    // backend. The raw result is returned, because some callers expect success and others a
    // refusal.
    auto upload_to = [&](vantrel::Backend& b, const std::string& path) {
        return call(b, "upload_block_to_file", {{"deviceId", "plc"}, {"blockType", "db"}, {"blockNumber", 1},
                                                {"filePath", path}});
    };
    ok(upload_to(window, file.string()));
    std::ifstream in(file, std::ios::binary);
    // istreambuf_iterator copies the bytes as they are, while a formatted read would skip those
    // that look like white space. The extra parentheses keep the line from being parsed as a
    // function declaration.
    const std::string written((std::istreambuf_iterator<char>(in)), {});
    // The browser's variant carries the same bytes as Base64.
    auto b64 = ok(call(backend, "upload_block", {{"deviceId", "plc"}, {"blockType", "DB"}, {"blockNumber", 1}}));
    // A whole block: it opens with "pp" and its header states its own length.
    ASSERT_GE(written.size(), 36u);
    EXPECT_EQ(written.substr(0, 2), "pp");
    // Bytes 10 and 11 hold the length with the high byte first: 0x01 and 0x2C mean 300. The cast
    // to uint8_t has to come before the widening, because a signed char of 0x80 or more would turn
    // into a huge number.
    EXPECT_EQ((std::size_t(std::uint8_t(written[10])) << 8) | std::uint8_t(written[11]), written.size());
    EXPECT_EQ(b64, vantrel::base64_encode(std::vector<std::uint8_t>(written.begin(), written.end())));

    // Browser mode has no such command: a page could otherwise write anywhere the server may.
    const fs::path browser_target = dir / "from-browser.mc7";
    EXPECT_EQ(err(upload_to(backend, browser_target.string())), "Command upload_block_to_file not found");
    EXPECT_FALSE(fs::exists(browser_target));

    // Only a regular file or a new name is written; the refused ones are left as they were.
    const fs::path fifo = dir / "fifo", link = dir / "link", folder = dir / "folder";
    // An ordinary open of a FIFO for writing waits for a reader, and there is none here, so the
    // command has to refuse the path without such a wait.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The link points to a good regular file, so its refusal shows that the link itself is judged
    // and not its target.
    fs::create_symlink(file, link);
    fs::create_directory(folder);
    // A refused path is the caller's bad input; a path the system cannot write is a file failure.
    const struct { const char* name; std::string path; std::string error; const char* kind; } refused[] = {
        {"a FIFO", fifo.string(), "Not a regular file: " + fifo.string(), "bad_input"},
        {"a symbolic link", link.string(), "Not a regular file: " + link.string(), "bad_input"},
        {"a folder", folder.string(), "Not a regular file: " + folder.string(), "bad_input"},
        {"a device", "/dev/null", "Not a regular file: /dev/null", "bad_input"},
        {"a relative path", "DB_1.mc7", "Not an absolute path: DB_1.mc7", "bad_input"},
        {"a file of /proc", "/proc/self/comm", "No such file or directory (os error 2)", "file_access"},
        {"a missing folder", (dir / "no-such-folder" / "x.mc7").string(), "No such file or directory (os error 2)",
         "file_access"},
    };
    for (const auto& r : refused) {
        const auto got = upload_to(window, r.path);
        EXPECT_EQ(err(got), r.error) << r.name;
        EXPECT_EQ(kind(got), r.kind) << r.name;
    }
    // The type is checked and not just the presence: writing a temporary file and renaming it over
    // the target would leave a regular file under these names.
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_FALSE(fs::exists(dir / "no-such-folder"));
    // Nothing is left behind beside the targets: no temporary files.
    std::vector<std::string> names;
    // Directory order is unspecified, so the names are sorted before the comparison. The exact
    // list also shows that no refused name, such as from-browser.mc7, was created.
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"DB_1.mc7", "fifo", "folder", "link"}));
    fs::remove_all(dir);
}

TEST_F(WithSimulator, DeleteAcceptsAnyLetterCase) {
    EXPECT_EQ(ok(call(backend, "delete_plc_block", {{"deviceId", "plc"}, {"blockType", "ob"}, {"blockNumber", 1}})),
              Json(nullptr));
}

TEST_F(WithSimulator, DisconnectUnregisters) {
    EXPECT_EQ(ok(call(backend, "disconnect", {{"deviceId", "plc"}})), Json(nullptr));
    // Disconnecting an id that is no longer registered succeeds as well, so a caller may repeat
    // it.
    EXPECT_EQ(ok(call(backend, "disconnect", {{"deviceId", "plc"}})), Json(nullptr));
    EXPECT_EQ(ok(call(backend, "list_devices")), Json::array());
    EXPECT_EQ(err(call(backend, "get_plc_mode", {{"deviceId", "plc"}})), "Device 'plc' is not connected");
}

// The tag editor's check: the same parser as every read, one answer per tag, no PLC involved.
TEST(CheckTags, OneAnswerPerTagFromTheAddressParser) {
    vantrel::Backend backend{nullptr};
    // No device is connected and no deviceId is given, so the answers can come only from the tags
    // themselves.
    auto r = ok(call(backend, "check_tags", {{"tags", Json::parse(R"([
        {"address": "DB1.DBD0", "data_type": "Real"},
        {"address": "XYZ", "data_type": "Word"},
        {"address": "MW50", "data_type": "Sausage"},
        {"address": "DB1.DBX8.0"},
        {"address": "T5", "data_type": "Word"}
    ])")}}));
    ASSERT_EQ(r.size(), 5u);
    // T5 is a good address and Word a good type; it is the pair that is refused. A tag with no
    // fault gets null in its place.
    EXPECT_EQ(r[4], "A timer reads only as Timer, not as Word");
    EXPECT_EQ(r[0], Json(nullptr));
    EXPECT_TRUE(r[1].get<std::string>().starts_with("Invalid address 'XYZ': ")) << r[1];
    EXPECT_EQ(r[2], "Unknown data type: 'Sausage'");
    EXPECT_EQ(r[3], Json(nullptr));
    EXPECT_EQ(ok(call(backend, "check_tags", {{"tags", Json::array()}})), Json::array());
}

// The write dialog's preview: what a typed value becomes, in the form a read returns it, or write_tag's refusal.
TEST(CheckValue, AnswersAsAReadOfTheValueWouldOrRefusesAsAWrite) {
    vantrel::Backend backend{nullptr};
    // Returns the raw result, so that the lines below can expect either a value or an error from
    // the same helper.
    const auto check = [&](const char* type, const Json& value) {
        return call(backend, "check_value", {{"dataType", type}, {"value", value}});
    };
    EXPECT_EQ(ok(check("Word", "16#00FF")), Json(255));
    // Hex digits are taken as the bit pattern of the type: sixteen set bits are 65535 as a Word
    // but -1 as an Int.
    EXPECT_EQ(ok(check("Int", "16#FFFF")), Json(-1));
    // Time is answered in milliseconds: 3600000 + 120000 + 3000 + 4 = 3723004. The next line gives
    // the number and its T# form together, and that text must be accepted as input too.
    EXPECT_EQ(ok(check("Time", "T#1h2m3s4ms")), Json(3723004));
    EXPECT_EQ(ok(check("Time", "90500 ms (T#1m30s500ms)")), Json(90500));
    EXPECT_EQ(err(check("Int", "1.5")), "1.5 is not a whole number for Int");
    EXPECT_EQ(err(check("Sausage", "1")), "Unknown data type: 'Sausage'");
    EXPECT_EQ(ok(check("Date", "D#2024-02-29")), Json("2024-02-29"));
    EXPECT_EQ(ok(check("TOD", "TOD#23:59:59.999")), Json("23:59:59.999"));
    EXPECT_EQ(ok(check("DT", "DT#2024-12-31-23:59:58.123")), Json("2024-12-31T23:59:58.123"));
    EXPECT_EQ(ok(check("String", "Gr\u00fc\u00dfe")), Json("Gr\u00fc\u00dfe"));
    const auto in_page = [&](const char* page, const char* text) {
        return call(backend, "check_value", {{"dataType", "String"}, {"value", text}, {"codePage", page}});
    };
    // Code page 1250 has no place for U+00F1 but does have one for U+0151, so one character is
    // refused and the other comes back unchanged.
    EXPECT_EQ(err(in_page("1250", "\u00f1")), "'\u00f1' has no place in code page 1250");
    EXPECT_EQ(ok(in_page("1250", "\u0151")), Json("\u0151"));
    // The letter "a" exists in each of the listed pages, so this error can be about the page name
    // alone.
    EXPECT_EQ(err(in_page("utf-8", "a")), "Unknown code page 'utf-8', expected 1250, 1251, 1252, 1253, 1254, 1257, latin1");
}

// A string's maximum length, written into its header: where the backend's parser puts it.
TEST(StringHeader, IsTheFirstByteOrWordAtTheStringsPlace) {
    vantrel::Backend backend{nullptr};
    // The length is Json because it may arrive as a number or as text, as in "254" below.
    const auto header = [&](const char* address, const char* type, const Json& max) {
        return call(backend, "string_header", {{"address", address}, {"dataType", type}, {"maxLength", max}});
    };
    // Builds the expected answer with the keys address, dataType and value, the ones write_tag
    // takes beside the device id.
    const auto write = [](const char* address, const char* type, int value) {
        return Json{{"address", address}, {"dataType", type}, {"value", value}};
    };
    // A String's header starts with a one-byte capacity, so the write is a Byte at the same place.
    // A WString uses a word, so DBB34 turns into DBW34 below. Lower-case input comes back in upper
    // case.
    EXPECT_EQ(ok(header("DB1.DBB30", "String", 20)), write("DB1.DBB30", "Byte", 20));
    EXPECT_EQ(ok(header("db2.dbb34", "String", "254")), write("DB2.DBB34", "Byte", 254));
    EXPECT_EQ(ok(header("DB2.DBB34", "WString", 100)), write("DB2.DBW34", "Word", 100));
    EXPECT_EQ(ok(header("MB10", "String", 8)), write("MB10", "Byte", 8));
    EXPECT_EQ(ok(header("MW10", "WString", 8)), write("MW10", "Word", 8));
    EXPECT_EQ(err(header("DB1.DBB0", "String", 255)), "The maximum length of a String is 1 to 254");
    EXPECT_EQ(err(header("DB1.DBB0", "WString", 0)), "The maximum length of a WString is 1 to 16382");
    // Text that is no number gets the same answer as a number outside the range.
    EXPECT_EQ(err(header("DB1.DBB0", "String", "ten")), "The maximum length of a String is 1 to 254");
    EXPECT_EQ(err(header("DB1.DBW0", "Int", 10)), "Int has no maximum length");
}

}  // namespace
}  // namespace backend_test
