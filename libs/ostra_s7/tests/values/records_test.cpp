/*
 * Checks that the record structs pass through JSON unchanged, that bad JSON is refused with a
 * message naming the field, and that the published schema matches what is written. One tuple of
 * samples drives both the round trip and the schema test, so a record added to it is covered by
 * both. The refusal test works from its own table of JSON texts and expected messages.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>

#include <nlohmann/json.hpp>

#include "ostra/s7/records.hpp"
#include "values/record_fields.hpp"

using namespace ostra::s7;

namespace {

// Every field differs from its default, and numbers sit at the top of their range,
// so a field left out or narrowed on either way shows.
const auto kSamples = std::tuple{
    CpuInfo{"CPU 315-2 PN/DP", "S C-X4U421302009", "SIMATIC 300", "CPU315", "V3.2.6", "6ES7 315-2EH14-0AB0",
            "plant", "Original", "MMC 267FF11F"},
    PlcMode{"RUN"},
    DiagEntry{"2024-01-15 10:30:45.123", "Mode change", 0xFFFF, 0xFF, 0xFF, 0xFFFF, "0102 03040506"},
    DiagBuffer{{DiagEntry{"2024-01-15 10:30:45.123", "a", 1, 2, 3, 4, "0000 00000001"},
                DiagEntry{"2024-01-16 00:00:00.000", "b", 5, 6, 7, 8, "0000 00000002"}},
               0xFFFF},
    SzlList{0x0424, 0xFFFF, 2, 3, {0x00, 0xAB, 0xFF, 0x10}},
    ProtectionInfo{1, 2, 0xFFFF, "RUN-P", "WRST"},
    CommCapabilities{960, 0xFFFF, 187500, 0xFFFFFFFF},
    BlockListEntry{"SFB", 0xFFFF, 0xFF, "SCL"},
    BlockCount{"DB", 0xFFFF},
    BlockInfo{"FB", 0xFFFF, "STL", 0xFF, 0xFFFFFFFF, 0xFFFF, 3, 4, 0xBEEF, "1.2", "2024-01-15 10:30:45.123",
              "2023-12-31 23:59:59.999", "ME", "FAM", "MOTOR"},
};

TEST(RecordJson, EveryRecordReadsBackAsWritten) {
    // std::apply unpacks the tuple, and the fold at the end of the lambda runs check on each
    // sample in turn.
    std::apply(
        [](const auto&... sample) {
            // An ASSERT inside this lambda returns from the lambda only, so one failing record
            // does not stop the others from being checked.
            auto check = [](const auto& record) {
                using R = std::remove_cvref_t<decltype(record)>;
                const Json j = to_json(record);
                SCOPED_TRACE(j.dump());
                const auto back = from_json<R>(j);
                ASSERT_TRUE(back) << back.error();
                EXPECT_EQ(*back, record);
                // Through text too, as the page and scripts pass it.
                const auto reparsed = from_json<R>(Json::parse(j.dump()));
                ASSERT_TRUE(reparsed) << reparsed.error();
                EXPECT_EQ(*reparsed, record);
            };
            (check(sample), ...);
        },
        kSamples);
}

// As a plain function template, each instance can be stored in the table below as a function
// pointer, which hides the record type R from the loop.
template <class R>
std::string error_of(std::string_view json) {
    // Json::parse throws on malformed text, so the rows must be valid JSON that is wrong only in
    // its content.
    const auto r = from_json<R>(Json::parse(json));
    // A record that was read has no error to return. The marker matches no expected message, so a
    // row accepted by mistake fails the comparison.
    return r ? "(read)" : r.error();
}

// Numbers are tested just past their limits, such as 256 for a byte and 4294967296 for 32 bits.
// Negative, fractional and quoted numbers get the same range message. In a nested record the
// message starts with the array's name and the item's index, counted from 0.
TEST(RecordJson, RefusesMissingAndIllTypedFieldsByName) {
    const struct {
        std::string_view name;
        std::string (*read)(std::string_view);
        std::string_view json, error;
    } cases[] = {
        {"not an object", error_of<PlcMode>, R"(["RUN"])", "must be an object"},
        {"missing", error_of<PlcMode>, R"({"state":"RUN"})", "'mode' is missing"},
        {"string as number", error_of<PlcMode>, R"({"mode":1})", "'mode' must be a string"},
        {"above a byte", error_of<BlockListEntry>, R"({"block_type":"DB","block_number":1,"flags":256,"language":""})",
         "'flags' must be a whole number from 0 to 255"},
        {"negative", error_of<BlockCount>, R"({"block_type":"DB","count":-1})",
         "'count' must be a whole number from 0 to 65535"},
        {"fraction", error_of<BlockCount>, R"({"block_type":"DB","count":1.5})",
         "'count' must be a whole number from 0 to 65535"},
        {"number as text", error_of<CommCapabilities>, R"({"max_pdu":"480","max_connections":1,"mpi_rate":0,"bus_rate":0})",
         "'max_pdu' must be a whole number from 0 to 65535"},
        {"above 32 bits", error_of<CommCapabilities>,
         R"({"max_pdu":480,"max_connections":1,"mpi_rate":4294967296,"bus_rate":0})",
         "'mpi_rate' must be a whole number from 0 to 4294967295"},
        {"odd hex", error_of<SzlList>, R"({"id":1,"index":0,"record_length":2,"record_count":1,"records":"ABC"})",
         "'records' must be an even number of hex digits"},
        {"not hex", error_of<SzlList>, R"({"id":1,"index":0,"record_length":2,"record_count":1,"records":"0G"})",
         "'records' must be a string of hex digits"},
        {"nested", error_of<DiagBuffer>, R"({"entry_count":1,"entries":[{"event_number":1}]})",
         "'entries' item 0: 'timestamp' is missing"},
        {"array expected", error_of<DiagBuffer>, R"({"entry_count":1,"entries":{}})", "'entries' must be an array"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.read(c.json), c.error) << c.name;
}

TEST(RecordJson, UnknownKeysAreIgnored) {
    const auto mode = from_json<PlcMode>(Json::parse(R"({"mode":"STOP","since":"yesterday"})"));
    ASSERT_TRUE(mode) << mode.error();
    EXPECT_EQ(mode->mode, "STOP");
}

TEST(RecordJson, SchemaListsWhatIsWritten) {
    const Json schema = records_schema();
    // An array field also names the record its items hold, so a reader of the schema can look up
    // DiagEntry in turn.
    EXPECT_EQ(schema.at("DiagBuffer").dump(),
              R"([{"key":"entry_count","kind":"number"},{"key":"entries","kind":"array","items":"DiagEntry"}])");
    std::apply(
        [&](const auto&... sample) {
            auto check = [&](const auto& record) {
                const std::string name(records::Table<std::remove_cvref_t<decltype(record)>>::name);
                // Checked first because at() below throws for a name that is not there.
                ASSERT_TRUE(schema.contains(name)) << name;
                Json listed = Json::array(), written = Json::array();
                // Each field becomes a [key, kind] pair. Arrays compare in order, so the schema
                // must list fields in the order they are written.
                for (const auto& f : schema.at(name)) listed.push_back({f.at("key"), f.at("kind")});
                const Json j = to_json(record);
                // type_name() gives JSON's own type words, so the schema's kinds must use them
                // too: SzlList's bytes are written as hex text and count as a string.
                for (const auto& [key, value] : j.items()) written.push_back({key, value.type_name()});
                EXPECT_EQ(listed, written) << name;
            };
            (check(sample), ...);
        },
        kSamples);
}

}  // namespace
