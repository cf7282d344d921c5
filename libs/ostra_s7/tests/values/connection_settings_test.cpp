// TSAPs as users write them, connection types and the family presets.
#include <gtest/gtest.h>

#include "ostra/s7/connection_settings.hpp"

using namespace ostra::s7;

namespace {

// Without names, the text must be two dotted hex bytes of one or two digits, or 0x with four
// digits: 3.1 gives 03 01, while 10.001 and 0x100 are refused. With allow_name set, text that
// fails as a number is taken character by character, so 10.0g becomes five bytes. Empty, tabbed
// and overlong text is refused even then.
TEST(Tsap, ParsesBothNumberFormsAndNamesOnlyWhereAllowed) {
    struct Case {
        const char* text;
        bool allow_name;
        std::optional<Tsap> parsed;  // nullopt: refused
    };
    const Case cases[] = {
        {"10.01", false, Tsap{0x10, 0x01}},
        {"0x1001", false, Tsap{0x10, 0x01}},
        {"0X02a0", false, Tsap{0x02, 0xA0}},
        {"3.1", false, Tsap{0x03, 0x01}},
        {"10.001", false, std::nullopt},
        {"0x100", false, std::nullopt},
        {"10.0g", false, std::nullopt},
        {"", false, std::nullopt},
        {"MW", false, std::nullopt},
        {"MW", true, Tsap{'M', 'W'}},
        {"10.0g", true, Tsap{'1', '0', '.', '0', 'g'}},
        {"", true, std::nullopt},
        {"tab\there", true, std::nullopt},
        {"a-name-far-longer-than-any-plc-would-use", true, std::nullopt},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.text);
        auto t = parse_tsap(k.text, k.allow_name);
        // Both outcomes are compared before either side is dereferenced. A mismatch ends the whole
        // test, so the rows after it do not run.
        ASSERT_EQ(bool(t), bool(k.parsed)) << (t ? tsap_text(*t) : t.error());
        if (t) {
            EXPECT_EQ(*t, *k.parsed);
        }
    }
    EXPECT_EQ(tsap_text({0x10, 0x01}), "10.01");
    EXPECT_EQ(tsap_text({'M', 'W', '1'}), "\"MW1\"");
}

TEST(ConnectionTypes, HighByteOfTheRemoteTsap) {
    EXPECT_EQ(rack_slot_tsap(ConnectionType::PG, 0, 2), (Tsap{0x01, 0x02}));
    // The type gives the high byte and the low byte is rack times 32 plus slot: rack 1, slot 2 is
    // 0x20 + 2 = 0x22.
    EXPECT_EQ(rack_slot_tsap(ConnectionType::OP, 1, 2), (Tsap{0x02, 0x22}));
    EXPECT_EQ(rack_slot_tsap(ConnectionType::Basic, 0, 1), (Tsap{0x03, 0x01}));
    for (auto t : {ConnectionType::PG, ConnectionType::OP, ConnectionType::Basic})
        EXPECT_EQ(connection_type_from_name(connection_type_name(t)), t);
    EXPECT_EQ(connection_type_from_name("S7-basic"), ConnectionType::Basic);
    EXPECT_FALSE(connection_type_from_name("tp"));
}

TEST(Families, EveryPresetIsFoundByItsKeyAndLogoHasBothPairs) {
    for (const auto& p : family_presets()) {
        SCOPED_TRACE(p.key);
        EXPECT_EQ(family_from_name(p.key), p.family);
        // Addresses are compared, so the lookup must return the table's own entry, not a copy. A
        // family shared by two presets would fail on the second.
        EXPECT_EQ(&family_preset(p.family), &p);
        EXPECT_FALSE(p.meaning.empty());
    }
    EXPECT_EQ(family_from_name("S7-1500"), Family::S7_1200_1500);
    EXPECT_FALSE(family_from_name("s7-5"));
    const auto& logo = family_preset(Family::Logo);
    ASSERT_EQ(logo.pairs.size(), 2u);
    EXPECT_EQ(logo.pairs[0], (TsapPair{{0x01, 0x00}, {0x02, 0x00}}));
    EXPECT_EQ(logo.pairs[1], (TsapPair{{0x10, 0x00}, {0x20, 0x00}}));
    EXPECT_EQ(family_preset(Family::S7_300_400).slot, 2);
}

}  // namespace
