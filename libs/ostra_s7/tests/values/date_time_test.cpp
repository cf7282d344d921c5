/*
 * Tables and small checks for three conversions that meet in PlcDateTime: eight BCD bytes, twelve
 * binary DTL bytes, and ISO-like text. A good byte row is decoded and compared as text, then its
 * text is parsed and encoded again and must give the same bytes, so both directions are pinned by
 * one row. A bad row must yield a fault naming the kind, the field and the offending value. The
 * remaining tests cover weekdays, the year window, fault wording, text parsing and epoch time.
 */
#include <gtest/gtest.h>

#include "hex.hpp"
#include "values/date_time.hpp"

using namespace ostra::s7;
using testing_support::from_hex;
using testing_support::to_hex;

namespace {

using F = DateTimeField;
// With kNotBcd the fault carries the raw byte (0x9A for a bad year); with kOut it carries the
// decoded number (13 for month 13).
constexpr auto kNotBcd = DateTimeFault::NotBcd;
constexpr auto kOut = DateTimeFault::OutOfRange;

// Eight BCD bytes and the date they hold, or the fault that refuses them. Good
// cases are also written back from their text and must give the same bytes.
struct BcdCase {
    const char* name;
    // Year, month, day, hour, minute, second, then three millisecond digits and a weekday digit.
    // In "12 36" the milliseconds are 123 and the weekday is 6, so the last byte serves two
    // fields.
    const char* hex;
    const char* iso;  // nullptr: refused with `fault`
    // Left at its default in good rows, where the loop doesn't look at it.
    DateTimeFault fault = {};
};
// Two-digit years split at 90: 90 to 99 read as 1990 to 1999, 00 to 89 as 2000 to 2089. The last
// byte can be blamed on either field: 0xF6 has a bad millisecond digit, 0x3A a bad weekday digit.
const BcdCase kBcd[] = {
    {"90 is the first year", "90 01 01 00 00 00 00 02", "1990-01-01T00:00:00.000"},
    {"99 reads 1999", "99 12 31 23 59 59 99 96", "1999-12-31T23:59:59.999"},
    {"00 reads 2000", "00 02 29 12 00 00 00 03", "2000-02-29T12:00:00.000"},
    {"89 is the last year", "89 12 31 23 59 59 99 97", "2089-12-31T23:59:59.999"},
    {"three millisecond digits", "24 03 15 13 45 30 12 36", "2024-03-15T13:45:30.123"},
    {"milliseconds below ten", "24 03 15 13 45 30 00 56", "2024-03-15T13:45:30.005"},
    {"milliseconds in the hundreds", "24 03 15 13 45 30 90 06", "2024-03-15T13:45:30.900"},
    {"status-list time of a real CPU", "94 02 04 23 52 16 38 86", "1994-02-04T23:52:16.388"},

    {"year nibble", "9a 01 01 00 00 00 00 02", nullptr, {kNotBcd, F::Year, 0x9A}},
    {"month nibble", "24 0a 15 13 45 30 12 36", nullptr, {kNotBcd, F::Month, 0x0A}},
    {"day nibble", "24 03 1f 13 45 30 12 36", nullptr, {kNotBcd, F::Day, 0x1F}},
    {"hour nibble", "24 03 15 b3 45 30 12 36", nullptr, {kNotBcd, F::Hour, 0xB3}},
    {"minute nibble", "24 03 15 13 4c 30 12 36", nullptr, {kNotBcd, F::Minute, 0x4C}},
    {"second nibble", "24 03 15 13 45 3d 12 36", nullptr, {kNotBcd, F::Second, 0x3D}},
    {"millisecond nibble, high byte", "24 03 15 13 45 30 e2 36", nullptr, {kNotBcd, F::Fraction, 0xE2}},
    {"millisecond nibble, last digit", "24 03 15 13 45 30 12 f6", nullptr, {kNotBcd, F::Fraction, 0xF6}},
    {"weekday nibble", "24 03 15 13 45 30 12 3a", nullptr, {kNotBcd, F::Weekday, 0x3A}},

    {"month 13", "24 13 15 13 45 30 12 36", nullptr, {kOut, F::Month, 13}},
    {"month 0", "24 00 15 13 45 30 12 36", nullptr, {kOut, F::Month, 0}},
    {"day 0", "24 03 00 13 45 30 12 36", nullptr, {kOut, F::Day, 0}},
    {"29 February of a common year", "23 02 29 13 45 30 12 36", nullptr, {kOut, F::Day, 29}},
    {"31 April", "24 04 31 13 45 30 12 36", nullptr, {kOut, F::Day, 31}},
    {"hour 24", "24 03 15 24 00 00 00 06", nullptr, {kOut, F::Hour, 24}},
    {"minute 60", "24 03 15 13 60 30 12 36", nullptr, {kOut, F::Minute, 60}},
    {"second 60", "24 03 15 13 45 60 12 36", nullptr, {kOut, F::Second, 60}},
    {"weekday 8", "24 03 15 13 45 30 12 38", nullptr, {kOut, F::Weekday, 8}},
};

TEST(BcdDateTime, ReadsGoodBytesBothWaysAndRefusesEveryBadField) {
    for (const auto& c : kBcd) {
        SCOPED_TRACE(std::string(c.name) + ": " + c.hex);
        const auto bytes = from_hex(c.hex);
        // first<N>() needs at least N bytes in the span, so even refused rows must be full length.
        const auto t = decode_bcd_date_time(std::span(bytes).first<kBcdDateTimeSize>());
        if (!c.iso) {
            // The streamed text is evaluated only if the assertion fails, which is when t holds a
            // value. A failed ASSERT also leaves the test, so later rows don't run.
            ASSERT_FALSE(t) << t->iso_text();
            EXPECT_EQ(t.error(), c.fault) << t.error().text();
            continue;
        }
        ASSERT_TRUE(t) << t.error().text();
        EXPECT_EQ(t->iso_text(), c.iso);
        // Encodes from the parsed text, not from t, so the weekday digit has to come from the
        // date. Good rows must therefore carry their date's real weekday.
        const auto back = encode_bcd_date_time(*parse_date_time(c.iso, 3));
        ASSERT_TRUE(back);
        EXPECT_EQ(to_hex(*back), to_hex(bytes));
    }
}

TEST(BcdDateTime, WeekdayIsTheDatesOwnWhenWrittenAndNotCheckedAgainstItWhenRead) {
    // 2024-03-15 is a Friday (6); a writer that put Monday there still gives the date.
    const auto bytes = from_hex("24 03 15 13 45 30 12 32");
    const auto read = decode_bcd_date_time(std::span(bytes).first<kBcdDateTimeSize>());
    ASSERT_TRUE(read);
    // The last byte goes from 0x32 to 0x36: the millisecond digit 3 stays and the weekday becomes
    // Friday's 6.
    EXPECT_EQ(to_hex(*encode_bcd_date_time(*read)), "24 03 15 13 45 30 12 36");
    // node-snap7's server counts Sunday as 0; the clock it answers on a Sunday still reads.
    const auto sunday = from_hex("27 01 03 13 45 30 12 30");
    const auto zero = decode_bcd_date_time(std::span(sunday).first<kBcdDateTimeSize>());
    ASSERT_TRUE(zero) << zero.error().text();
    EXPECT_EQ(zero->iso_text(), "2027-01-03T13:45:30.123");
    // Weekday 0 is accepted on reading but comes back as 1, the number Sunday has when written.
    EXPECT_EQ(to_hex(*encode_bcd_date_time(*zero)), "27 01 03 13 45 30 12 31");
}

TEST(BcdDateTime, WritesOnlyTheYearsTwoDigitsCanHold) {
    // Both edges of the window: 1989 would share the digits 89 with 2089, and 2090 would share 90
    // with 1990.
    const std::pair<int, bool> years[] = {{1989, false}, {1990, true}, {2089, true}, {2090, false}};
    for (auto [year, holds] : years) {
        SCOPED_TRACE(year);
        const auto b = encode_bcd_date_time(PlcDateTime{year, 6, 1});
        EXPECT_EQ(bool(b), holds);
        if (!holds) {
            // The fault holds the full year, not its last two digits.
            EXPECT_EQ(b.error(), (DateTimeFault{kOut, F::Year, unsigned(year)}));
        }
    }
    // The encoder checks the day against its month too, so an impossible date is refused on
    // writing as well as on reading.
    EXPECT_FALSE(encode_bcd_date_time(PlcDateTime{2024, 2, 30}));
}

TEST(BcdDateTime, FaultTextsNameTheFieldAndWhatIsWrong) {
    // A byte that isn't BCD is printed in hexadecimal, an out-of-range number in decimal.
    EXPECT_EQ((DateTimeFault{kNotBcd, F::Day, 0x3A}).text(), "the day byte 0x3A is not BCD");
    EXPECT_EQ((DateTimeFault{kNotBcd, F::Fraction, 0xF6}).text(), "the second's fraction byte 0xF6 is not BCD");
    EXPECT_EQ((DateTimeFault{kOut, F::Month, 13}).text(), "the month 13 is out of range");
}

struct DtlCase {
    const char* name;
    const char* hex;
    const char* iso;  // nullptr: refused with `fault`
    DateTimeFault fault = {};
};
// Fields are plain binary, high byte first: 07 e8 is 2024, 0f is day 15, and 07 5b cd 15 is
// 123456789 nanoseconds. The weekday sits between day and hour, and here 0 is refused, unlike in
// the BCD form.
const DtlCase kDtl[] = {
    {"nanoseconds", "07 e8 03 0f 06 0d 2d 1e 07 5b cd 15", "2024-03-15T13:45:30.123456789"},
    {"first day", "07 b2 01 01 05 00 00 00 00 00 00 00", "1970-01-01T00:00:00.000000000"},
    {"last year", "08 d6 04 0b 06 17 2f 10 3b 9a c9 ff", "2262-04-11T23:47:16.999999999"},
    {"year 1969", "07 b1 0c 1f 04 00 00 00 00 00 00 00", nullptr, {kOut, F::Year, 1969}},
    {"month 13", "07 e8 0d 0f 06 0d 2d 1e 00 00 00 00", nullptr, {kOut, F::Month, 13}},
    {"30 February", "07 e8 02 1e 06 0d 2d 1e 00 00 00 00", nullptr, {kOut, F::Day, 30}},
    {"weekday 0", "07 e8 03 0f 00 0d 2d 1e 00 00 00 00", nullptr, {kOut, F::Weekday, 0}},
    {"hour 24", "07 e8 03 0f 06 18 00 00 00 00 00 00", nullptr, {kOut, F::Hour, 24}},
    {"a whole second of nanoseconds", "07 e8 03 0f 06 0d 2d 1e 3b 9a ca 00", nullptr, {kOut, F::Fraction, 1'000'000'000}},
};

TEST(Dtl, ReadsGoodBytesBothWaysAndRefusesFieldsOutOfRange) {
    for (const auto& c : kDtl) {
        SCOPED_TRACE(std::string(c.name) + ": " + c.hex);
        const auto bytes = from_hex(c.hex);
        const auto t = decode_dtl(std::span(bytes).first<kDtlSize>());
        if (!c.iso) {
            ASSERT_FALSE(t) << t->iso_text(9);
            EXPECT_EQ(t.error(), c.fault) << t.error().text();
            continue;
        }
        ASSERT_TRUE(t) << t.error().text();
        // Nine digits are asked for because the default of three would hide the nanoseconds.
        EXPECT_EQ(t->iso_text(9), c.iso);
        EXPECT_EQ(to_hex(encode_dtl(*parse_date_time(c.iso, 9))), to_hex(bytes));
    }
}

// Text in, the one text form out (nullptr: not a date and time).
struct TextCase {
    const char* text;
    // The most fraction digits accepted; fewer are padded on the right, so ".5" gives 500
    // milliseconds and ".05" gives 50. Four digits with a limit of 3 are refused, not rounded.
    int fraction_digits;
    // Compared with iso_text()'s default three digits, so the nine-digit row shows .123 although
    // it was parsed to nanoseconds.
    const char* iso;
};
const TextCase kTexts[] = {
    {"2024-03-15T13:45:30.123", 3, "2024-03-15T13:45:30.123"},
    {"2024-03-15 13:45:30.123", 3, "2024-03-15T13:45:30.123"},
    {"2024-03-15t13:45:30", 3, "2024-03-15T13:45:30.000"},
    {"2024-03-15T13:45:30.5", 3, "2024-03-15T13:45:30.500"},
    {"2024-03-15T13:45:30.05", 3, "2024-03-15T13:45:30.050"},
    {"2024-03-15T13:45:30.1234", 3, nullptr},
    {"2024-03-15T13:45:30.123456789", 9, "2024-03-15T13:45:30.123"},
    {"2024-03-15T13:45:30.", 3, nullptr},
    {"2024-03-15_13:45:30", 3, nullptr},
    {"2024-03-15T13:45", 3, nullptr},
    {"2024-03-15T13:45:30 ", 3, nullptr},
    {"2024-02-30T13:45:30", 3, nullptr},
    {"2024-03-15T24:00:00", 3, nullptr},
    {"2024-03-15T13:60:00", 3, nullptr},
    {"2024-3-15T13:45:30", 3, nullptr},
    {"", 3, nullptr},
};

TEST(DateTimeText, ParsesEitherSeparatorAndPrintsTheIsoForm) {
    for (const auto& c : kTexts) {
        SCOPED_TRACE(c.text);
        const auto t = parse_date_time(c.text, c.fraction_digits);
        if (!c.iso) {
            EXPECT_FALSE(t) << t->iso_text();
            continue;
        }
        ASSERT_TRUE(t);
        EXPECT_EQ(t->iso_text(), c.iso);
    }
    // Leading zeros keep their place: this is 7 nanoseconds, not 700 million.
    EXPECT_EQ(parse_date_time("2024-03-15T13:45:30.000000007", 9)->iso_text(9), "2024-03-15T13:45:30.000000007");
}

TEST(DateTimeText, EpochMillisecondsAndLocalTimeAgree) {
    // The fraction is a whole number of milliseconds, so passing through epoch milliseconds loses
    // nothing and the equality can hold.
    const PlcDateTime t{2024, 3, 15, 13, 45, 30, 123'000'000};
    EXPECT_EQ(PlcDateTime::from_epoch_ms(t.epoch_ms()), t);
    // Friday is 6 because the count starts with Sunday as 1.
    EXPECT_EQ(t.weekday(), 6u);
    // Whatever the zone, the local reading of an instant keeps its milliseconds.
    const auto at = std::chrono::system_clock::time_point{std::chrono::milliseconds(t.epoch_ms())};
    // Hours and minutes are left unchecked because they depend on the zone of the machine running
    // the test.
    EXPECT_EQ(PlcDateTime::local(at).millisecond(), 123u);
}

}  // namespace
