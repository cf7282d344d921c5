// The simulated CPU's symbolic side end to end in PDUs: a session, a browse
// through Explore, reads and writes by access sequence, and the CPU's refusals.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "hex.hpp"
#include "ostra/layout/source_reader.hpp"
#include "ostra/s7/plus/ids.hpp"
#include "ostra/s7/plus/session.hpp"
#include "ostra/s7/plus/symbolic_cpu.hpp"

using namespace ostra::s7;
using namespace ostra::s7::plus;

namespace {

// The order of declaration matters to the tests below: members get their LIDs in this order,
// starting at 9, so speed is 9 and grid is 0x12. Two tests also look for the texts "speed : Int"
// and "temp : Real" in it, so a change of spacing would break them.
constexpr std::string_view kPlant = R"(TYPE "Recipe_t"
VERSION : 0.1
   STRUCT
      temp : Real := 20.5;
      name : String[12] := 'water';
      steps : Array[0..3] of Int;
   END_STRUCT;
END_TYPE

DATA_BLOCK "Line2"
{ S7_Optimized_Access := 'TRUE' }
VERSION : 0.1
NON_RETAIN
   STRUCT
      speed : Int := 120;
      running : Bool := TRUE;
      flags : Array[0..9] of Bool;
      recipe : Array[1..3] of "Recipe_t";
      motor : Struct
         current : LReal := 1.25;
         "set point" : DInt := -40;
         since : DTL;
      END_STRUCT;
      label : String[20] := 'Line two';
      wide : WString[8] := WSTRING#'wide';
      day { ExternalAccessible := 'False' } : Date := D#2024-01-31;
      cycle { ExternalWritable := 'False' } : Time := T#1s_500ms;
      grid : Array[0..1, 0..2] of Bool;
   END_STRUCT;
BEGIN
   flags[3] := TRUE;
   recipe[2].temp := 65.0;
   recipe[3].steps[1] := 7;
END_DATA_BLOCK
)";

SymbolicCpu make_cpu(std::string_view text = kPlant) {
    auto blocks = ostra::layout::read_source(text);
    EXPECT_TRUE(blocks) << (blocks ? "" : blocks.error().display());
    // The numbers are found by name whatever its case: "line2" serves the block "Line2". A name
    // the source does not have is accepted too, so one map serves both kPlant and the grid source
    // further down.
    auto cpu = SymbolicCpu::from_layout({SourceFile{"plant.db", *blocks}}, {{"line2", 7}, {"Grid", 1}});
    EXPECT_TRUE(cpu) << (cpu ? "" : cpu.error());
    return std::move(*cpu);
}

// A client's side of the exchange: requests built with the codec, replies parsed with it.
class Client {
public:
    // Only a reference is kept, so the CPU must outlive the client. Several clients may share one
    // CPU, each with its own session and counters.
    explicit Client(SymbolicCpu& cpu) : cpu_(cpu) {}

    // Has to run before the other requests: until then session_ is still kNullSession and headers
    // would carry that. It travels as V1, while the requests after it go as V2.
    ParsedResponse<CreateObjectReply> create_session() {
        CreateObjectRequest req;
        req.object.rel_id = ids::kGetNewRidOnServer;
        req.object.class_id = ids::kClassServerSession;
        req.object.attributes.push_back(Attribute{ids::kClientRid, PValue::scalar(PType::RID, std::uint64_t(0x80C3C901))});
        const RequestHeader h{std::uint16_t(Function::CreateObject), seq_++, kNullSession, std::uint8_t(Flags::CreateObject)};
        const auto answer = cpu_.handle(Version::V1, *build_create_object_request(h, req));
        EXPECT_EQ(answer.version, Version::V1);
        auto reply = parse_create_object_reply(answer.data);
        EXPECT_TRUE(reply);
        // The first id of the reply is the session that later headers carry.
        session_ = reply->body.object_ids.at(0);
        return *reply;
    }

    // Each call uses up a sequence number, so a header is made once per request, including those a
    // test builds by hand.
    RequestHeader header(Function f) { return RequestHeader{std::uint16_t(f), seq_++, session_, std::uint8_t(Flags::Normal)}; }
    // A separate counter from seq_. The calls below make the header and the tail as arguments of
    // one function, whose order of evaluation C++ leaves open; as neither touches the other's
    // counter, the order does not matter.
    Tail tail() { return Tail{integrity_++}; }

    ParsedResponse<ExploreReply> explore(std::uint32_t id) {
        // 233 is the name attribute, without which browse could not tell the blocks apart.
        const auto answer = cpu_.handle(Version::V2, *build_explore(header(Function::Explore), ExploreRequest{id, 0, 1, 0, 0, {233, 2521}}, tail()));
        auto reply = parse_explore_reply(answer.data);
        EXPECT_TRUE(reply) << (reply ? "" : reply.error().text);
        return *reply;
    }

    ParsedResponse<GetMultiVariablesReply> get(std::vector<ItemAddress> items) {
        GetMultiVariablesRequest req;
        req.items = std::move(items);
        const auto answer = cpu_.handle(Version::V2, *build_get_multi_variables(header(Function::GetMultiVariables), req, tail()));
        auto reply = parse_get_multi_variables_reply(answer.data);
        EXPECT_TRUE(reply) << (reply ? "" : reply.error().text);
        return *reply;
    }

    ParsedResponse<SetMultiVariablesReply> set(std::vector<ItemAddress> items, std::vector<PValue> values) {
        SetMultiVariablesRequest req;
        req.items = std::move(items);
        // Item numbers start at 1, as do those the CPU reports for values and errors.
        for (std::size_t i = 0; i < values.size(); ++i) req.values.push_back(ItemValue{std::uint32_t(i + 1), values[i]});
        const auto answer = cpu_.handle(Version::V2, *build_set_multi_variables(header(Function::SetMultiVariables), req, tail()));
        auto reply = parse_set_multi_variables_reply(answer.data);
        EXPECT_TRUE(reply) << (reply ? "" : reply.error().text);
        return *reply;
    }

    // What a browse finds: the DB list, then each DB's type info.
    std::vector<BrowsedBlock> browse() {
        std::vector<BrowsedBlock> out;
        const auto program = explore(ids::kPlcProgram);
        EXPECT_EQ(program.body.objects.size(), 1u);
        // Read once before the loop, since the container holds the type info of all DBs and each
        // one is picked out by its id.
        const auto container = explore(ids::kTypeInfoContainer);
        for (const auto& db : program.body.objects.at(0).children) {
            const auto name = std::get<std::string>(*db.attribute(ids::kName)->single());
            const auto number = std::uint16_t(std::get<std::uint64_t>(*db.attribute(ids::kBlockNumber)->single()));
            // The type info's id, as the DB's LID 1 gives it.
            const auto rid = get({ItemAddress{0, db.rel_id, 1, {}}});
            // The value arrives as a 64-bit number whatever its width on the wire; the id itself
            // has 32 bits. The read above goes out with CRC 0, as no type info is known yet from
            // which a CRC could come.
            const auto type_rid = std::uint32_t(std::get<std::uint64_t>(*rid.body.values.at(0).value.single()));
            const auto tree = decode_type_info(container.body.objects, type_rid);
            EXPECT_TRUE(tree) << (tree ? "" : tree.error().text);
            out.push_back(data_block(name, number, tree->members));
        }
        return out;
    }

private:
    SymbolicCpu& cpu_;
    std::uint16_t seq_ = 1;
    std::uint32_t session_ = kNullSession;
    std::uint32_t integrity_ = 1;
};

// On an unknown name the test is marked failed and an empty address returned, so the caller runs
// on and reports its other checks too.
ItemAddress address_of(const std::vector<BrowsedBlock>& blocks, std::string_view name) {
    const auto r = resolve_symbol(blocks, name);
    EXPECT_TRUE(r) << name << ": " << (r ? "" : r.error().text);
    return r ? r->address : ItemAddress{};
}

TEST(PlusSymbolicCpu, SessionAnswersAsTheCapturedCpusDo) {
    auto cpu = make_cpu();
    Client client(cpu);
    // Sent before any session exists, and outside the client, so it does not use up one of its
    // sequence numbers.
    const auto init = cpu.handle(Version::V1, build_init_ssl_request());
    EXPECT_EQ(init.version, Version::V1);
    EXPECT_TRUE(parse_init_ssl_reply(init.data)->body.result.raw == 0);

    const auto session = client.create_session();
    EXPECT_EQ(session.body.result.code(), std::int16_t(ReturnCode::SessionPreLegitimated));
    EXPECT_GE(session.body.object_ids.at(0), 0x70000000u);
    // Points into session, which therefore has to stay in scope until the echo is built.
    const auto* version = session.body.object->attribute(ids::kServerSessionVersion);
    ASSERT_NE(version, nullptr);

    // The version echo, with 319 emptied as HMIs do.
    SetMultiVariablesRequest echo;
    // With in_object set, the request names attributes of that object instead of item addresses.
    echo.in_object = session.body.object_ids[0];
    echo.attributes = {ids::kServerSessionVersion};
    echo.values = {ItemValue{1, *version}};
    const auto answer = cpu.handle(Version::V2, *build_set_multi_variables(client.header(Function::SetMultiVariables), echo, Tail{5}));
    const auto reply = parse_set_multi_variables_reply(answer.data);
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->body.result.failed());
    // The reply's counter is the request's plus its sequence number.
    EXPECT_EQ(reply->tail.integrity, 5u + reply->header.seq);

    // A second connection's session leaves the first one's working; an id the CPU never gave is refused.
    Client other(cpu);
    EXPECT_NE(other.create_session().body.object_ids.at(0), echo.in_object);
    // Sent without a counter this time, which the CPU also accepts.
    const auto again = cpu.handle(Version::V2, *build_set_multi_variables(client.header(Function::SetMultiVariables), echo, {}));
    EXPECT_FALSE(parse_set_multi_variables_reply(again.data)->body.result.failed());
    // Only the object written to changes; the header still carries the client's valid session.
    echo.in_object = 0x12345678;
    const auto stranger = cpu.handle(Version::V2, *build_set_multi_variables(client.header(Function::SetMultiVariables), echo, {}));
    EXPECT_TRUE(parse_set_multi_variables_reply(stranger.data)->body.result.failed());
}

TEST(PlusSymbolicCpu, BrowseThroughExploreFindsEveryMember) {
    auto cpu = make_cpu();
    Client client(cpu);
    client.create_session();
    const auto blocks = client.browse();
    ASSERT_EQ(blocks.size(), 1u);
    // The name keeps the case of the source, not that of the map passed to from_layout.
    EXPECT_EQ(blocks[0].name, "Line2");
    EXPECT_EQ(blocks[0].number, 7);
    std::vector<std::string> rows;
    // The access column is the area, then the LIDs in hex. An array of structs gets a row of its
    // own and then the members of its first element only: recipe[1].temp is C.0.9, where 0 is the
    // index counted from the lower bound 1. A DTL stays one row.
    for (const auto& r : browse_rows(blocks[0])) rows.push_back(r.name + " " + r.type + " " + r.access);
    EXPECT_EQ(rows, (std::vector<std::string>{
                        "\"Line2\".speed Int 8A0E0007.9",
                        "\"Line2\".running Bool 8A0E0007.A",
                        "\"Line2\".flags Array[0..9] of Bool 8A0E0007.B",
                        "\"Line2\".recipe Array[1..3] of Struct 8A0E0007.C",
                        "\"Line2\".recipe[1].temp Real 8A0E0007.C.0.9",
                        "\"Line2\".recipe[1].name String[12] 8A0E0007.C.0.A",
                        "\"Line2\".recipe[1].steps Array[0..3] of Int 8A0E0007.C.0.B",
                        "\"Line2\".motor Struct 8A0E0007.D",
                        "\"Line2\".motor.current LReal 8A0E0007.D.9",
                        "\"Line2\".motor.\"set point\" DInt 8A0E0007.D.A",
                        "\"Line2\".motor.since DTL 8A0E0007.D.B",
                        "\"Line2\".label String[20] 8A0E0007.E",
                        "\"Line2\".wide WString[8] 8A0E0007.F",
                        "\"Line2\".day Date 8A0E0007.10",
                        "\"Line2\".cycle Time 8A0E0007.11",
                        "\"Line2\".grid Array[0..1,0..2] of Bool 8A0E0007.12",
                    }));
    // The browse over the wire sees what the CPU holds.
    EXPECT_EQ(browse_rows(blocks[0]).size(), browse_rows(cpu.blocks()[0]).size());
    // Compares the full member trees, which catches differences that do not show in the rows.
    EXPECT_EQ(blocks[0].members, cpu.blocks()[0].members);
}

TEST(PlusSymbolicCpu, ReadsTenNamesOfMixedTypesAsTheFileStartsThem) {
    auto cpu = make_cpu();
    Client client(cpu);
    client.create_session();
    const auto blocks = client.browse();
    struct Case {
        std::string_view name;
        Json value;
    };
    // The expected values come from three places: the member's own start value (speed), the
    // default in the user type (the name "water") and the assignments after BEGIN (flags[3],
    // recipe[2].temp). cycle is in milliseconds, so T#1s_500ms is 1500.
    const Case cases[] = {
        {"\"Line2\".speed", 120},
        {"\"Line2\".running", true},
        {"\"Line2\".flags[3]", true},
        {"\"Line2\".flags[4]", false},
        {"\"Line2\".recipe[2].temp", 65.0},
        {"\"Line2\".recipe[1].name", "water"},
        {"\"Line2\".recipe[3].steps[1]", 7},
        {"\"Line2\".motor.current", 1.25},
        {"\"Line2\".motor.\"set point\"", -40},
        {"\"Line2\".label", "Line two"},
        {"\"Line2\".wide", "wide"},
        {"\"Line2\".cycle", 1500},
    };
    std::vector<ItemAddress> items;
    for (const auto& c : cases) items.push_back(address_of(blocks, c.name));
    const auto reply = client.get(items);
    EXPECT_FALSE(reply.body.result.failed());
    // errors[0] is safe to name here only because gtest evaluates the message just when the
    // assertion fails, and then the list is not empty.
    ASSERT_TRUE(reply.body.errors.empty()) << describe(reply.body.errors[0].error);
    // With no errors and as many values as names, value i belongs to name i, which the loop below
    // relies on.
    ASSERT_EQ(reply.body.values.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto r = resolve_symbol(blocks, cases[i].name);
        const auto v = from_pvalue(reply.body.values[i].value, r->leaf);
        ASSERT_TRUE(v) << cases[i].name << ": " << v.error();
        // The leaf's type turns the JSON value into the same kind of S7Value as the one read, so
        // 120 is compared as an Int and 1.25 as an LReal.
        const auto want = value_from_json(r->leaf.type, cases[i].value);
        ASSERT_TRUE(want) << cases[i].name;
        EXPECT_EQ(*v, *want) << cases[i].name;
    }
}

TEST(PlusSymbolicCpu, WritesThenReadsBack) {
    auto cpu = make_cpu();
    Client client(cpu);
    client.create_session();
    const auto blocks = client.browse();
    struct Case {
        std::string_view name;
        S7Value value;
    };
    // The strings hold UTF-8 beyond ASCII: three characters in five bytes for the String, and a
    // three-byte sign in the WString. Lengths counted in bytes instead of characters would show up
    // here. flags[9] and grid[1,2] are the last elements of their arrays.
    const Case cases[] = {
        {"\"Line2\".speed", S7Value::of(S7DataType::Int, std::int64_t(-7))},
        {"\"Line2\".flags[9]", S7Value::boolean(true)},
        {"\"Line2\".grid[1,2]", S7Value::boolean(true)},
        {"\"Line2\".recipe[3].name", S7Value::string("\xc3\xa9t\xc3\xa9")},
        {"\"Line2\".motor.since", S7Value::of(S7DataType::DTL, std::string("2024-03-15T13:45:30.123456789"))},
        {"\"Line2\".wide", S7Value::of(S7DataType::WString, std::string("\xe2\x82\xac uro"))},
    };
    std::vector<ItemAddress> items;
    std::vector<PValue> values;
    for (const auto& c : cases) {
        const auto r = resolve_symbol(blocks, c.name);
        items.push_back(r->address);
        // The leaf decides the wire type, so the same call serves Bool, String and DTL.
        values.push_back(*to_pvalue(c.value, r->leaf));
    }
    const auto written = client.set(items, values);
    EXPECT_FALSE(written.body.result.failed());
    EXPECT_TRUE(written.body.errors.empty());
    // The same addresses are used again: writing values does not change a CRC.
    const auto read = client.get(items);
    ASSERT_EQ(read.body.values.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto r = resolve_symbol(blocks, cases[i].name);
        EXPECT_EQ(from_pvalue(read.body.values[i].value, r->leaf), cases[i].value) << cases[i].name;
    }
    // The program itself reads what HMIs may not.
    EXPECT_EQ(cpu.read("\"Line2\".day"), S7Value::of(S7DataType::Date, std::string("2024-01-31")));
    // Neighbours stay as they were.
    EXPECT_EQ(cpu.read("\"Line2\".flags[3]"), S7Value::boolean(true));
    // The element just before the grid[1,2] written above: a bit written to the wrong place would
    // show here.
    EXPECT_EQ(cpu.read("\"Line2\".grid[1,1]"), S7Value::boolean(false));
    EXPECT_EQ(cpu.read("\"Line2\".recipe[2].temp"), S7Value::real(65.0f));
}

TEST(PlusSymbolicCpu, RefusesAsTheCpuRefuses) {
    auto cpu = make_cpu();
    Client client(cpu);
    client.create_session();
    const auto blocks = client.browse();
    // The source marks cycle not writable and day not accessible; running is marked here as the tool would.
    ASSERT_TRUE(cpu.set_access("\"Line2\".running", false, false));

    auto stale = address_of(blocks, "\"Line2\".speed");
    // One flipped bit is enough: the address is otherwise right, so only the CRC can be the reason
    // for the refusal.
    stale.crc ^= 1;
    auto nowhere = address_of(blocks, "\"Line2\".speed");
    // The block's LIDs end at 0x12, so no member has 0x40.
    nowhere.lids = {0x40};
    auto past_end = address_of(blocks, "\"Line2\".flags[9]");
    // The last LID is the index: flags[9] ends in 9, and 10 is the first one past the array.
    past_end.lids.back() = 10;
    auto no_db = address_of(blocks, "\"Line2\".speed");
    no_db.area = ids::kDbBase + 99;
    // Five bad items and one good one, the good one last, so a CPU that stopped at the first error
    // would return no value.
    const auto reply = client.get({stale, nowhere, past_end, no_db, address_of(blocks, "\"Line2\".day"),
                                   address_of(blocks, "\"Line2\".speed")});
    EXPECT_EQ(reply.body.result.code(), std::int16_t(ReturnCode::PartialError));
    ASSERT_EQ(reply.body.values.size(), 1u);
    // Values carry the number of their item in the request, not their place in the reply: the only
    // value returned is item 6.
    EXPECT_EQ(reply.body.values[0].item, 6u);
    ASSERT_EQ(reply.body.errors.size(), 5u);
    // In the order of the request. A wrong CRC, a missing address and a forbidden member are three
    // different faults, because a client answers them differently; only the first is cured by a
    // new browse.
    const SymbolFault want[] = {SymbolFault::ProgramChanged, SymbolFault::NotFound, SymbolFault::NotFound,
                                SymbolFault::NotFound, SymbolFault::NotAccessible};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(reply.body.errors[i].item, i + 1);
        EXPECT_EQ(item_error(reply.body.errors[i].error, "x").fault, want[i]) << i;
    }
    EXPECT_EQ(item_error(reply.body.errors[0].error, "x").text, "the PLC's program changed: browse again");

    const auto cycle = resolve_symbol(cpu.blocks(), "\"Line2\".cycle");
    const auto speed = resolve_symbol(cpu.blocks(), "\"Line2\".speed");
    // The two writes fail for different reasons: cycle gets a Time, the right type, so only its
    // access can refuse it, while speed may be written but gets a Real for an Int.
    const auto written = client.set({cycle->address, speed->address},
                                    {*to_pvalue(S7Value::of(S7DataType::Time, std::int64_t(5)), cycle->leaf),
                                     PValue::scalar(PType::Real, 1.0f)});
    ASSERT_EQ(written.body.errors.size(), 2u);
    EXPECT_EQ(item_error(written.body.errors[0].error, "x").fault, SymbolFault::ReadOnly);
    EXPECT_EQ(item_error(written.body.errors[1].error, "x").fault, SymbolFault::BadValue);
    // Still the start value, so the refused write left nothing behind.
    EXPECT_EQ(cpu.read("\"Line2\".cycle"), S7Value::of(S7DataType::Time, std::int64_t(1500)));
    // The browse shows the flags the tool set.
    const auto again = client.browse();
    // A new browse is needed, as the blocks fetched at the top were taken before set_access
    // changed running.
    EXPECT_TRUE(resolve_symbol(again, "\"Line2\".cycle")->read_only);
    EXPECT_FALSE(resolve_symbol(again, "\"Line2\".day")->hmi_accessible);
    EXPECT_FALSE(resolve_symbol(again, "\"Line2\".running")->hmi_accessible);
    EXPECT_TRUE(resolve_symbol(again, "\"Line2\".running")->read_only);
    // A member nobody marked stays writable.
    EXPECT_FALSE(resolve_symbol(again, "\"Line2\".speed")->read_only);
}

TEST(PlusSymbolicCpu, TwoDimensionalArraysOfStructsAndOfDtl) {
    constexpr std::string_view kGrid = R"(TYPE "Cell_t"
   STRUCT
      x : Int;
      on : Bool;
   END_STRUCT;
END_TYPE
DATA_BLOCK "Grid"
   STRUCT
      cells : Array[0..1, 1..2] of "Cell_t";
      stamps : Array[1..2] of DTL;
   END_STRUCT;
BEGIN
   cells[1,2].x := 12;
END_DATA_BLOCK
)";
    // Uses the number 1 that make_cpu holds ready for "Grid", hence 8A0E0001 below.
    auto cpu = make_cpu(kGrid);
    Client client(cpu);
    client.create_session();
    const auto blocks = client.browse();
    ASSERT_EQ(blocks.size(), 1u);
    const auto x = resolve_symbol(blocks, "\"Grid\".cells[1,2].x");
    ASSERT_TRUE(x) << x.error().text;
    // Two dimensions become one index, the last one running fastest: cells[1,2] with bounds 0..1
    // and 1..2 is (1 - 0) * 2 + (2 - 1) = 3. The first 9 is cells, the last 9 is x, the first
    // member of the struct.
    EXPECT_EQ(access_text(x->address), "8A0E0001.9.3.9");
    const auto got = client.get({x->address});
    ASSERT_EQ(got.body.values.size(), 1u);
    EXPECT_EQ(from_pvalue(got.body.values[0].value, x->leaf), S7Value::of(S7DataType::Int, std::int64_t(12)));
    const auto stamp = resolve_symbol(blocks, "\"Grid\".stamps[2]");
    ASSERT_TRUE(stamp) << stamp.error().text;
    // An element of this array is a single value, not a struct to descend into, so it is read and
    // written whole.
    EXPECT_EQ(stamp->leaf.type, S7DataType::DTL);
    const auto value = S7Value::of(S7DataType::DTL, std::string("2024-03-15T13:45:30.000000000"));
    EXPECT_TRUE(client.set({stamp->address}, {*to_pvalue(value, stamp->leaf)}).body.errors.empty());
    EXPECT_EQ(cpu.read("\"Grid\".stamps[2]"), value);
}

TEST(PlusSymbolicCpu, RequestsBeyondTheSystemLimitAreRefusedWhole) {
    auto cpu = make_cpu();
    Client client(cpu);
    client.create_session();
    // The limit, as a client reads it before it splits its reads.
    const auto limits = client.get(system_limit_items());
    ASSERT_EQ(limits.body.values.size(), 2u);
    // The first of the two values is the limit for reads, which the next requests test on both
    // sides.
    const auto limit = std::get<std::int64_t>(*limits.body.values[0].value.single());
    EXPECT_EQ(limit, 50);
    const auto speed = resolve_symbol(cpu.blocks(), "\"Line2\".speed")->address;
    // The parentheses matter: they make a vector of that many copies of one address. A valid
    // address repeated leaves the number of items as the only thing that can be refused.
    EXPECT_FALSE(client.get(std::vector<ItemAddress>(std::size_t(limit), speed)).body.result.failed());
    const auto over = client.get(std::vector<ItemAddress>(std::size_t(limit) + 1, speed));
    EXPECT_EQ(over.body.result.code(), std::int16_t(ReturnCode::TooManyItems));
    // Refused as a whole: not even the first 50 items are answered.
    EXPECT_TRUE(over.body.values.empty());
}

TEST(PlusSymbolicCpu, AProtectedCpuRefusesWrites) {
    auto blocks = ostra::layout::read_source(kPlant);
    SymbolicCpuOptions options;
    // Protection of the whole CPU, set at creation; the source and its access marks are the same
    // as in the other tests.
    options.write_protected = true;
    auto cpu = SymbolicCpu::from_layout({SourceFile{"plant.db", *blocks}}, {{"Line2", 7}}, options);
    ASSERT_TRUE(cpu);
    Client client(*cpu);
    client.create_session();
    const auto speed = resolve_symbol(cpu->blocks(), "\"Line2\".speed");
    const auto reply = client.set({speed->address}, {PValue::scalar(PType::Int, std::int64_t(1))});
    ASSERT_EQ(reply.body.errors.size(), 1u);
    // Not ReadOnly: speed itself may be written and the Int fits it, so the fault names the
    // protection level instead.
    EXPECT_EQ(item_error(reply.body.errors[0].error, "x").fault, SymbolFault::AccessLevel);
}

TEST(PlusSymbolicCpu, AChangedDeclarationChangesItsCrcAndNothingElse) {
    const auto before = make_cpu();
    // Built a second time from the same text, to show that the CRC depends on the declaration
    // alone and not on the instance.
    const auto same = make_cpu();
    std::string changed(kPlant);
    // 11 is the length of "speed : Int". The longer type also moves what follows in a classic
    // layout, yet label's CRC must stay the same.
    changed.replace(changed.find("speed : Int"), 11, "speed : DInt");
    const auto after = make_cpu(changed);
    const auto a = resolve_symbol(before.blocks(), "\"Line2\".speed");
    EXPECT_EQ(a->address.crc, resolve_symbol(same.blocks(), "\"Line2\".speed")->address.crc);
    EXPECT_NE(a->address.crc, resolve_symbol(after.blocks(), "\"Line2\".speed")->address.crc);
    EXPECT_EQ(resolve_symbol(before.blocks(), "\"Line2\".label")->address.crc,
              resolve_symbol(after.blocks(), "\"Line2\".label")->address.crc);
    // A member of a user type changes its struct's CRC.
    std::string udt(kPlant);
    // find stops at the first match, which lies in the type Recipe_t and not in the data block, so
    // the block's own text is unchanged.
    udt.replace(udt.find("temp : Real"), 11, "temp : LReal");
    const auto retyped = make_cpu(udt);
    EXPECT_NE(resolve_symbol(before.blocks(), "\"Line2\".recipe[1].temp")->address.crc,
              resolve_symbol(retyped.blocks(), "\"Line2\".recipe[1].temp")->address.crc);
}

TEST(PlusSymbolicCpu, UnreadableOrUnknownRequests) {
    auto cpu = make_cpu();
    // The header is complete and names a read, but a single byte ff follows it, so the body breaks
    // off. There is nothing to answer in detail, and the CPU sends a system event and asks for the
    // connection to be closed.
    const auto garbage = cpu.handle(Version::V2, testing_support::from_hex("31 00 00 05 4c 00 00 00 02 00 00 00 01 34 ff"));
    EXPECT_EQ(garbage.version, Version::SystemEvent);
    EXPECT_TRUE(garbage.close);
    EXPECT_EQ(parse_system_event(garbage.data)->words[1], 758u);

    Writer w;
    // A readable header with a function the CPU does not serve. No client opened a session here,
    // so the id comes from the CPU itself.
    write_header(w, RequestHeader{0x0586, 3, cpu.session_id(), 0x34});
    w.zeros(4);
    const auto unknown = cpu.handle(Version::V2, w.take());
    const auto reply = parse_reply_result(unknown.data);
    ASSERT_TRUE(reply);
    // The reply does not repeat 0x0586 but comes under the error function, so a client has to
    // check the function before it reads the body.
    EXPECT_EQ(reply->header.function, std::uint16_t(Function::Error));
    EXPECT_EQ(reply->body.code(), std::int16_t(ReturnCode::ServiceUnknownRequest));
}

TEST(PlusSymbolicCpu, FilesThatCannotBeServedSayWhy) {
    struct Case {
        std::string_view what, source, says;
    };
    // In the first case the number map has Line2 but not X; in the second the number is there and
    // the type is not. The last column is a part of the message that has to name the block or type
    // at fault.
    const Case cases[] = {
        {"no number", "DATA_BLOCK \"X\"\n STRUCT a : Int; END_STRUCT;\nBEGIN\nEND_DATA_BLOCK\n", "give --db X=N"},
        {"an unknown type", "DATA_BLOCK \"Line2\"\n STRUCT a : \"Nope\"; END_STRUCT;\nBEGIN\nEND_DATA_BLOCK\n", "Nope"},
    };
    for (const auto& c : cases) {
        auto blocks = ostra::layout::read_source(c.source);
        // Both sources are readable as text, so the refusal has to come from from_layout and not
        // from the reader.
        ASSERT_TRUE(blocks) << c.what;
        const auto cpu = SymbolicCpu::from_layout({SourceFile{"plant.db", *blocks}}, {{"Line2", 7}});
        ASSERT_FALSE(cpu) << c.what;
        EXPECT_NE(cpu.error().find(c.says), std::string::npos) << c.what << ": " << cpu.error();
    }
}

}  // namespace
