/*
 * Converts between a PlcDateTime and the clock payload by writing two bytes ahead of the shared
 * BCD date form, and by stepping over them when reading.
 */
#include "wire/plc_clock.hpp"

#include "values/date_time.hpp"

namespace ostra::s7::wire {

using protocol::fail;

std::expected<Bytes, DateTimeFault> encode_plc_clock(const PlcDateTime& t) {
    const auto bcd = encode_bcd_date_time(t);
    if (!bcd) return std::unexpected(bcd.error());
    ByteWriter w;
    w.u8(0x00).u8(t.year >= 2000 ? 0x20 : 0x19);
    for (auto b : *bcd) w.u8(b);
    return w.take();
}

Result<PlcDateTime> decode_plc_clock(ByteSpan p) {
    auto failed = [](std::string t) { return fail(ProtocolError::protocol(std::move(t))); };
    if (p.size() < kClockPayloadSize)
        return failed("clock answer of " + std::to_string(p.size()) + " bytes, expected " +
                      std::to_string(kClockPayloadSize));
    // The two leading bytes are not looked at, so a century byte that disagrees with the year
    // changes nothing; bytes after the tenth are ignored too.
    const auto t = decode_bcd_date_time(p.subspan(2).first<kBcdDateTimeSize>());
    if (!t) return failed("clock answer holds no valid date: " + t.error().text());
    return *t;
}

}  // namespace ostra::s7::wire
