// Argument reading through the dispatcher: the exact texts, which argument is
// named when several are wrong, and the checks that come before any device.
#include <gtest/gtest.h>

#include "harness.hpp"
#include "vantrel/records.hpp"

namespace backend_test {
namespace {

// Feeds raw argument text to the dispatcher and compares the complete error texts that the user
// interface would receive. Each row of the table runs as a test of its own on a new Backend with
// no device and no simulator. A row that ends in "is not connected" or "is not running" therefore
// shows that its arguments passed all earlier checks. Two further tests cover text that cannot be
// parsed and keys that no command reads. The last one leaves the dispatcher out and turns JSON
// into records with read_json directly.
struct ErrorCase {
    // Becomes the test's name once its punctuation is replaced, so it must stay unique in the
    // table after that replacement.
    const char* name;
    const char* command;
    const char* args;  // raw text, so repeated keys reach the reader
    // The whole text, compared for equality; a changed quote mark or backtick fails the row.
    const char* error;
};

// The rows follow the stages of a call: command name, arguments, checks that need no device, then
// the lookup. A row expects the text of the first stage that fails, so "XX" with no block number
// reports the number and not the type. Integers outside the range count as a wrong value: u16 ends
// at 65535, so 65536 and -1 are refused, and u8 ends at 255, so a rack of 256 is. A number written
// with a fraction or exponent counts as a wrong type, even 2.0.
const ErrorCase kErrors[] = {
    {"name differs in case", "Connect", "{}", "Command Connect not found"},
    {"browser-only command on the desktop", "upload_block", "{}", "Command upload_block not found"},
    {"missing key", "connect", "{}",
     "invalid args `deviceId` for command `connect`: command connect missing required key deviceId"},
    {"second key missing", "read_tags", R"({"deviceId":"a"})",
     "invalid args `tags` for command `read_tags`: command read_tags missing required key tags"},
    {"first key named when both are missing", "read_tags", "{}",
     "invalid args `deviceId` for command `read_tags`: command read_tags missing required key deviceId"},
    {"arguments not an object hold no keys", "disconnect", "[1]",
     "invalid args `deviceId` for command `disconnect`: command disconnect missing required key deviceId"},
    {"block number too large", "delete_plc_block", R"({"deviceId":"a","blockType":"DB","blockNumber":70000})",
     "invalid args `blockNumber` for command `delete_plc_block`: invalid value: integer `70000`, expected u16"},
    {"block number 65536", "upload_block_to_file",
     R"({"deviceId":"a","blockType":"DB","blockNumber":65536,"filePath":"x"})",
     "invalid args `blockNumber` for command `upload_block_to_file`: invalid value: integer `65536`, expected u16"},
    {"negative block number", "delete_plc_block", R"({"deviceId":"a","blockType":"DB","blockNumber":-1})",
     "invalid args `blockNumber` for command `delete_plc_block`: invalid value: integer `-1`, expected u16"},
    {"fractional block number", "delete_plc_block", R"({"deviceId":"a","blockType":"DB","blockNumber":1.5})",
     "invalid args `blockNumber` for command `delete_plc_block`: invalid type: floating point `1.5`, expected u16"},
    {"whole number written as float", "delete_plc_block", R"({"deviceId":"a","blockType":"DB","blockNumber":2.0})",
     "invalid args `blockNumber` for command `delete_plc_block`: invalid type: floating point `2.0`, expected u16"},
    {"huge number", "delete_plc_block", R"({"deviceId":"a","blockType":"DB","blockNumber":1e300})",
     "invalid args `blockNumber` for command `delete_plc_block`: invalid type: floating point `1e300`, expected u16"},
    {"argument errors before the block type", "delete_plc_block", R"({"deviceId":"a","blockType":"XX"})",
     "invalid args `blockNumber` for command `delete_plc_block`: command delete_plc_block missing required key "
     "blockNumber"},
    {"string port in config", "connect", R"({"deviceId":"a","config":{"host":"h","port":"102"}})",
     "invalid args `config` for command `connect`: invalid type: string \"102\", expected u16"},
    {"port out of range", "connect", R"({"deviceId":"a","config":{"host":"h","port":70000}})",
     "invalid args `config` for command `connect`: invalid value: integer `70000`, expected u16"},
    {"rack out of range", "connect", R"({"deviceId":"a","config":{"host":"h","rack":256}})",
     "invalid args `config` for command `connect`: invalid value: integer `256`, expected u8"},
    {"config without host", "connect", R"({"deviceId":"a","config":{"port":102}})",
     "invalid args `config` for command `connect`: missing field `host`"},
    {"empty host", "connect", R"({"deviceId":"a","config":{"host":""}})",
     "invalid args `config` for command `connect`: Invalid S7Config: the host is empty"},
    {"host cut short by a NUL", "connect", R"({"deviceId":"a","config":{"host":"127.0.0.1\u0000.evil"}})",
     "invalid args `config` for command `connect`: Invalid S7Config: the host contains a control character"},
    {"time limit beyond a day", "connect", R"({"deviceId":"a","config":{"host":"h","timeout_ms":18446744073709551615}})",
     "invalid args `config` for command `connect`: Invalid S7Config: timeout_ms must be 0 (none) or at most 86400000"},
    {"repeated key in config", "connect", R"({"deviceId":"a","config":{"host":"h","port":1,"port":2}})",
     "invalid args `config` for command `connect`: duplicate field `port`"},
    {"config not an object", "connect", R"({"deviceId":"a","config":"h"})",
     "invalid args `config` for command `connect`: invalid type: string \"h\", expected struct S7Config"},
    {"config array without host", "connect", R"({"deviceId":"a","config":["id"]})",
     "invalid args `config` for command `connect`: invalid length 1, expected struct S7Config with 14 elements"},
    {"repeated top-level key", "connect", R"({"deviceId":"a","deviceId":"b"})",
     "invalid args `deviceId` for command `connect`: duplicate field `deviceId`"},
    {"device id not a string", "get_plc_mode", R"({"deviceId":7})",
     "invalid args `deviceId` for command `get_plc_mode`: invalid type: integer `7`, expected a string"},
    {"null device id", "list_blocks", R"({"deviceId":null})",
     "invalid args `deviceId` for command `list_blocks`: invalid type: null, expected a string"},
    {"quote inside a found string", "delete_plc_block", R"({"deviceId":"a","blockType":"DB","blockNumber":"a\"b"})",
     "invalid args `blockNumber` for command `delete_plc_block`: invalid type: string \"a\\\"b\", expected u16"},
    {"tags not an array", "read_tags", R"({"deviceId":"a","tags":{}})",
     "invalid args `tags` for command `read_tags`: invalid type: map, expected a sequence"},
    {"tag without address", "read_tags", R"({"deviceId":"a","tags":[{"data_type":"Real"}]})",
     "invalid args `tags` for command `read_tags`: missing field `address`"},
    {"repeated key in a tag", "read_tags", R"({"deviceId":"a","tags":[{"address":"MW0","address":"MW2"}]})",
     "invalid args `tags` for command `read_tags`: duplicate field `address`"},
    {"tag data type not a string", "read_tags", R"({"deviceId":"a","tags":[{"address":"MW0","data_type":5}]})",
     "invalid args `tags` for command `read_tags`: invalid type: integer `5`, expected a string"},
    {"tag not an object", "read_tags", R"({"deviceId":"a","tags":[true]})",
     "invalid args `tags` for command `read_tags`: invalid type: boolean `true`, expected struct TagSpec"},
    {"write without value", "write_tag", R"({"deviceId":"a","address":"MW0","dataType":"Word"})",
     "invalid args `value` for command `write_tag`: command write_tag missing required key value"},
    {"sim value missing", "sim_set_value", R"({"address":"MW0","dataType":"Word"})",
     "invalid args `value` for command `sim_set_value`: command sim_set_value missing required key value"},
    {"sim bool as number", "sim_set_bool", R"({"address":"M0.0","active":1})",
     "invalid args `active` for command `sim_set_bool`: invalid type: integer `1`, expected a boolean"},
    {"sim port out of range", "sim_start", R"({"points":[],"port":70000})",
     "invalid args `port` for command `sim_start`: invalid value: integer `70000`, expected u16"},
    {"sim point without value", "sim_start", R"({"points":[{"address":"MW0"}],"port":0})",
     "invalid args `points` for command `sim_start`: missing field `value`"},
    {"sim point array too short", "sim_start", R"({"points":[["MW0",null]],"port":0})",
     "invalid args `points` for command `sim_start`: invalid length 2, expected struct SimPointDef with 3 elements"},
    {"url missing", "open_url", "{}", "invalid args `url` for command `open_url`: command open_url missing required key url"},
    // Checks that need no device come before the lookup.
    {"block type before lookup", "upload_block_to_file",
     R"({"deviceId":"never","blockType":"XX","blockNumber":1,"filePath":"x"})", "Invalid block type"},
    {"combined block types refused", "delete_plc_block", R"({"deviceId":"never","blockType":"OB/FB/FC","blockNumber":1})",
     "Invalid block type"},
    {"blank before block type refused", "delete_plc_block", R"({"deviceId":"never","blockType":" DB","blockNumber":1})",
     "Invalid block type"},
    {"block information type before lookup", "get_block_info", R"({"deviceId":"never","blockType":"XB","blockNumber":1})",
     "Invalid block type"},
    {"clock time before lookup", "set_plc_clock", R"({"deviceId":"never","time":"2026-13-01T00:00:00"})",
     "Invalid date and time: '2026-13-01T00:00:00' (expected YYYY-MM-DDThh:mm:ss, optionally with .mmm)"},
    {"clock time missing", "set_plc_clock", R"({"deviceId":"x"})",
     "invalid args `time` for command `set_plc_clock`: command set_plc_clock missing required key time"},
    {"CPU command before lookup", "cpu_control", R"({"deviceId":"never","command":"run"})",
     "Invalid CPU command 'run' (stop, warm-restart, cold-restart, compress, copy-ram-to-rom)"},
    {"known CPU command reaches the lookup", "cpu_control", R"({"deviceId":"x","command":"stop"})",
     "Device 'x' is not connected"},
    {"unknown device", "get_cpu_info", R"({"deviceId":"Dev-1"})", "Device 'Dev-1' is not connected"},
    {"lower-case block type reaches the lookup", "delete_plc_block", R"({"deviceId":"x","blockType":"db","blockNumber":0})",
     "Device 'x' is not connected"},
    {"empty tag list for unknown device", "read_tags", R"({"deviceId":"","tags":[]})", "Device '' is not connected"},
    {"null value is a value", "write_tag", R"({"deviceId":"x","address":"MW0","dataType":"Word","value":null})",
     "Device 'x' is not connected"},
    {"sim command without simulator", "sim_set_value", R"({"address":"MW0","dataType":"Word","value":1})",
     "Simulator is not running"},
};

// Adds nothing to the base class; it gives the table's row type to TEST_P and the suite its name.
class Arguments : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(Arguments, FailWithTheirText) {
    // A new Backend for each row, so no row can leave a device or simulator behind for the next.
    // The "not connected" rows depend on that.
    vantrel::Backend backend(nullptr);
    // The arguments go in as text and not as a Json value. Parsing them here would merge repeated
    // keys before the reader could refuse them.
    auto f = start(backend, GetParam().command, GetParam().args);
    EXPECT_EQ(err(finish(f)), GetParam().error);
}

// Each row becomes one test, and the lambda supplies the last part of its name. GoogleTest accepts
// only letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(Table, Arguments, ::testing::ValuesIn(kErrors),
                         [](const auto& info) {
                             // For example "quote inside a found string" becomes
                             // "quote_inside_a_found_string". Names that differ only in
                             // punctuation would come out equal, and GoogleTest refuses
                             // duplicates.
                             std::string n = info.param.name;
                             // The cast matters because isalnum is undefined for negative values,
                             // which a plain char above 127 can be.
                             for (auto& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

TEST(ArgumentText, NotJsonAndTooDeepAreRefused) {
    vantrel::Backend backend(nullptr);
    // The object breaks off after the colon, so the parser reaches the end while it still expects
    // a value.
    auto bad = start(backend, "list_devices", "{\"a\":");
    // Only the beginning is compared, since the parser's own details follow it.
    EXPECT_TRUE(err(finish(bad)).starts_with("invalid args for command `list_devices`: parse error"));
    // 100000 opening and as many closing brackets are well-formed JSON, so the depth alone is the
    // reason for the refusal. A parser that recursed without a limit could run out of stack here.
    auto deep = start(backend, "list_devices", std::string(100000, '[') + std::string(100000, ']'));
    EXPECT_EQ(err(finish(deep)), "invalid args for command `list_devices`: recursion limit exceeded");
}

TEST(ArgumentText, UnknownKeysAreIgnored) {
    vantrel::Backend backend(nullptr);
    // The key is both unknown and repeated, and the call still succeeds. A repeat is an error only
    // for a key that the command reads, as the row with two deviceId keys shows.
    auto f = start(backend, "list_devices", R"({"x":1,"x":2})");
    EXPECT_EQ(ok(finish(f)), Json::array());
}

// The array forms of the records, and their defaults.
TEST(Records, ArrayFormsAndDefaults) {
    using ostra::s7::S7Config;
    // Array elements are taken by position: id, host, port. The fields after the last element keep
    // their defaults, here rack 0 and slot 1. In the table ["id"] is refused, because the array
    // ends before host, which has no default.
    auto cfg = vantrel::read_json<S7Config>(Json::parse(R"(["d1","plc",1102])"));
    // Stops the test here, since the lines below dereference the result, and prints the reader's
    // text.
    ASSERT_TRUE(cfg) << cfg.error();
    EXPECT_EQ(cfg->id, "d1");
    EXPECT_EQ(cfg->host, "plc");
    EXPECT_EQ(cfg->port, 1102);
    EXPECT_EQ(cfg->rack, 0);
    EXPECT_EQ(cfg->slot, 1);

    // The object form with only the required field, plus an unknown key that must be passed over
    // even though its value is an array.
    auto only_host = vantrel::read_json<S7Config>(Json::parse(R"({"host":"plc","extra":[1]})"));
    ASSERT_TRUE(only_host);
    EXPECT_EQ(only_host->port, 102);
    // The default time limit is in milliseconds, so 5 s.
    EXPECT_EQ(only_host->timeout_ms, 5000u);

    // The positions are address, data type, value. A null data type reads as not given, and the
    // integer 1450 is accepted where a floating-point number is stored.
    auto point = vantrel::read_json<vantrel::SimPointDef>(Json::parse(R"(["DB1.DBD0", null, 1450])"));
    ASSERT_TRUE(point) << point.error();
    EXPECT_EQ(point->address, "DB1.DBD0");
    EXPECT_FALSE(point->data_type);
    EXPECT_EQ(point->value, 1450.0);

    // One element more than the record's three fields is an error; the extra 2 is not silently
    // dropped. The table holds the opposite case, where two elements leave the value missing.
    EXPECT_EQ(vantrel::read_json<vantrel::SimPointDef>(Json::parse(R"(["MW0",null,1,2])")).error(),
              "invalid length 4, expected fewer elements in array");
}

}  // namespace
}  // namespace backend_test
