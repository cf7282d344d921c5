/*
 * Plans reads as requests whose items and answers both fit one PDU, then rebuilds each unit from
 * its answers. plan_reads tags every piece with its unit's index and offset, and UnitAssembler
 * uses them to place the bytes, so both must be given the same units in the same order. Every
 * planned request has to go through accept() before bytes() or failure() is asked.
 */
#include "read_plan.hpp"

#include <algorithm>

namespace ostra::s7::wire {

ReadUnit value_unit(const S7Tag& tag) {
    if (tag.data_type == S7DataType::Bool)
        return {VarItem{tag.area, tag.db_number, tag.bit_address(), kItemTsBool, 1}, tag.byte_offset, 1};
    return {VarItem{tag.area, tag.db_number, tag.bit_address(), tag.data_type.transport_size(), tag.count},
            tag.byte_offset, tag.data_type.element_size() * tag.count};
}

// The item's count has 16 bits, but a longer unit is never sent as this item: plan_reads splits it
// into pieces with counts of their own.
ReadUnit byte_unit(const S7Tag& tag, std::uint16_t start_byte, std::size_t length) {
    return {VarItem{tag.area, tag.db_number, std::uint32_t(start_byte) * 8, kItemTsByte,
                    static_cast<std::uint16_t>(length)},
            start_byte, length};
}

Result<std::vector<PlannedRequest>> plan_reads(std::span<const ReadUnit> units, std::uint16_t pdu_size) {
    if (pdu_size < kReadResponseHead + kDataItemHead + 1 || pdu_size < kReadRequestHead + kRequestItemSize)
        return protocol::fail(ProtocolError::read_failed("PDU size " + std::to_string(pdu_size) + " is too small for a read"));
    // With heads of 14 and 4 bytes, a PDU of 240 leaves 222, so a unit of 500 bytes becomes pieces
    // of 222, 222 and 56.
    const std::size_t max_piece = pdu_size - kReadResponseHead - kDataItemHead;
    std::vector<PlannedRequest> out;
    PlannedRequest cur;
    std::size_t req = kReadRequestHead, resp = kReadResponseHead;
    // An odd-length item is followed by a fill byte only if another item comes after it, so the
    // byte is charged to the next item.
    bool last_odd = false;
    auto flush = [&] {
        if (!cur.empty()) out.push_back(std::move(cur));
        cur.clear();
        req = kReadRequestHead;
        resp = kReadResponseHead;
        last_odd = false;
    };
    for (std::size_t u = 0; u < units.size(); ++u) {
        const auto& unit = units[u];
        std::size_t offset = 0;
        // Runs at least once, so a unit of zero bytes still gets an item.
        do {
            const std::size_t piece = std::min(unit.byte_length - offset, max_piece);
            const std::size_t grow = (last_odd ? 1 : 0) + kDataItemHead + piece;
            if (cur.size() == kMaxItemsPerRequest || req + kRequestItemSize > pdu_size || resp + grow > pdu_size)
                flush();
            VarItem item = unit.item;
            // A cut may fall inside an element, so pieces are read as plain bytes: start byte 10
            // and offset 222 give byte 232, bit address 1856.
            if (piece != unit.byte_length) {
                const std::uint32_t byte = unit.start_byte + std::uint32_t(offset);
                item = VarItem{unit.item.area, unit.item.db_number, byte * 8, kItemTsByte,
                               static_cast<std::uint16_t>(piece)};
            }
            cur.push_back({u, offset, piece, item});
            req += kRequestItemSize;
            // Worked out again because flush() may have reset last_odd since grow was computed.
            resp += (last_odd ? 1 : 0) + kDataItemHead + piece;
            last_odd = piece % 2 == 1;
            offset += piece;
        } while (offset < unit.byte_length);
    }
    flush();
    return out;
}

UnitAssembler::UnitAssembler(std::span<const ReadUnit> units) : offsets_(units.size() + 1, 0), failed_(units.size(), kReturnOk) {
    // Running sums: lengths 4, 1 and 10 give offsets 0, 4, 5 and 15.
    for (std::size_t i = 0; i < units.size(); ++i) offsets_[i + 1] = offsets_[i] + units[i].byte_length;
    data_.resize(offsets_.back());
}

void UnitAssembler::accept(const PlannedRequest& request, const std::vector<ItemData>& answers) {
    for (std::size_t i = 0; i < request.size(); ++i) {
        const auto& p = request[i];
        // A piece that failed, or came back shorter than asked, spoils its whole unit.
        if (i >= answers.size() || !answers[i].ok() || answers[i].bytes.size() < p.length) {
            // A missing or short answer has no code of its own; 0x00 stands for it.
            failed_[p.unit] = i < answers.size() && !answers[i].ok() ? answers[i].return_code : std::uint8_t(0);
            // Good pieces never reset the mark, so one bad piece is enough whatever the order.
            continue;
        }
        std::copy_n(answers[i].bytes.begin(), p.length, data_.begin() + std::ptrdiff_t(offsets_[p.unit] + p.offset));
    }
}

std::optional<ByteSpan> UnitAssembler::bytes(std::size_t unit) const {
    if (failed_[unit] != kReturnOk) return std::nullopt;
    // Points into data_, so it is valid only while the assembler lives.
    return ByteSpan(data_).subspan(offsets_[unit], offsets_[unit + 1] - offsets_[unit]);
}

std::string UnitAssembler::failure(std::size_t unit) const {
    const auto rc = failed_[unit];
    if (rc == kReturnOk) return {};
    if (rc == 0) return "the PLC answered with fewer bytes than asked for";
    return "item error " + hex2(rc) + " (" + item_error_meaning(rc) + ")";
}

}  // namespace ostra::s7::wire
