#include "wire/plc_clock.hpp"

#include <chrono>

namespace ostra::s7::wire {

using protocol::fail;

namespace {
std::uint8_t bcd(unsigned v) { return std::uint8_t(((v / 10) % 10) << 4 | (v % 10)); }
std::optional<unsigned> from_bcd(std::uint8_t b) {
    if ((b >> 4) > 9 || (b & 0x0F) > 9) return std::nullopt;
    return unsigned(b >> 4) * 10 + (b & 0x0F);
}
}  // namespace

Bytes encode_plc_clock(const PlcDateTime& t) {
    using namespace std::chrono;
    const sys_days d{year_month_day{year(t.year), month(t.month), day(t.day)}};
    const unsigned weekday = std::chrono::weekday(d).c_encoding() + 1;
    ByteWriter w;
    w.u8(0x00).u8(t.year >= 2000 ? 0x20 : 0x19).u8(bcd(unsigned(t.year % 100))).u8(bcd(t.month)).u8(bcd(t.day));
    w.u8(bcd(t.hour)).u8(bcd(t.minute)).u8(bcd(t.second));
    w.u8(bcd(t.millisecond / 10)).u8(std::uint8_t(bcd(t.millisecond % 10) << 4 | weekday));
    return w.take();
}

Result<PlcDateTime> decode_plc_clock(ByteSpan p) {
    auto failed = [](std::string t) { return fail(ProtocolError::protocol(std::move(t))); };
    if (p.size() < kClockPayloadSize)
        return failed("clock answer of " + std::to_string(p.size()) + " bytes, expected " +
                      std::to_string(kClockPayloadSize));
    const auto yy = from_bcd(p[2]), mo = from_bcd(p[3]), d = from_bcd(p[4]), h = from_bcd(p[5]), mi = from_bcd(p[6]),
               s = from_bcd(p[7]), ms = from_bcd(p[8]);
    const unsigned ms_last = p[9] >> 4;
    if (!yy || !mo || !d || !h || !mi || !s || !ms || ms_last > 9) return failed("clock answer is not a BCD time");
    PlcDateTime t{int(*yy >= 90 ? 1900 + *yy : 2000 + *yy), *mo, *d, *h, *mi, *s, *ms * 10 + ms_last};
    using namespace std::chrono;
    if (!year_month_day{year(t.year), month(t.month), day(t.day)}.ok() || t.hour > 23 || t.minute > 59 || t.second > 59)
        return failed("clock answer holds no valid date: " + t.iso_text());
    return t;
}

}  // namespace ostra::s7::wire
