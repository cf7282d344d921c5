/*
 * Turns a list of units to read into requests whose item lists and answers both fit one PDU, then
 * rebuilds each unit's bytes from the answers. plan_merged_reads joins neighbouring units with
 * merge_units, packs the ranges with plan_reads and keeps the cheapest of several tries. An
 * assembler built over the same ranges takes each request with its answers through accept, and
 * only then are its bytes meaningful. The slices kept by the merge lead from a caller's unit back
 * to its place in a range.
 */
#include "client/read_plan.hpp"

#include <algorithm>
#include <tuple>

namespace ostra::s7::wire {

namespace {
// A piece smaller than this is not worth an item of its own at the end of a request.
constexpr std::size_t kMinFillPiece = 8;
// Gaps tried: touching only; what an answer head costs (the answer does not
// grow); what a whole item costs (head and request entry); and a wide one for
// lists limited by the 20 items per request.
constexpr std::size_t kMergeGaps[] = {0, kDataItemHead, kRequestItemSize + kDataItemHead, 64};

// Weighs plans with equal request counts. Odd lengths count their fill byte even at the end of an
// answer, so 3 data bytes weigh the item head plus 4.
std::size_t answer_bytes(const std::vector<PlannedRequest>& plan) {
    std::size_t n = 0;
    for (const auto& r : plan)
        for (const auto& p : r) n += kDataItemHead + p.length + p.length % 2;
    return n;
}

// Timers and counters are addressed by number, so they cannot be folded into the byte reads that
// merge_units builds.
bool mergeable(const ReadUnit& u) {
    return u.item.area != S7Area::Timer && u.item.area != S7Area::Counter;
}
}  // namespace

MergedUnits merge_units(std::span<const ReadUnit> units, std::uint16_t pdu_size, std::size_t max_gap) {
    MergedUnits out;
    out.slices.resize(units.size());
    // The fallback of 1 keeps the unsigned subtraction from wrapping; plan_reads rejects such a
    // PDU size afterwards.
    const std::size_t max_piece =
        pdu_size > kReadResponseHead + kDataItemHead ? pdu_size - kReadResponseHead - kDataItemHead : 1;
    std::vector<std::size_t> order(units.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    auto key = [&](std::size_t i) {
        const auto& u = units[i];
        // Non-mergeable units sort last, and the rest by area, block and start, so comparing each
        // unit with the last range is enough. Slices are stored under the original index, which
        // keeps the caller's order.
        return std::tuple(!mergeable(u), u.item.area, u.item.db_number, u.start_byte, u.byte_length);
    };
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return key(a) < key(b); });

    std::size_t range_start = 0, range_end = 0;  // bytes of the open range
    for (const std::size_t i : order) {
        const auto& u = units[i];
        if (!mergeable(u)) {
            out.slices[i] = {out.ranges.size(), 0, u.byte_length};
            out.ranges.push_back(u);
            continue;
        }
        const std::size_t start = u.start_byte, end = start + u.byte_length;
        if (!out.ranges.empty()) {
            auto& open = out.ranges.back();
            const bool same_block = mergeable(open) && open.item.area == u.item.area && open.item.db_number == u.item.db_number;
            const std::size_t joined = std::max(range_end, end) - range_start;
            // With max_gap 4, bytes 0 to 2 and 4 to 8 (ends exclusive) join into 0 to 8, and the
            // second slice gets offset 4. A range may not grow past one answer, but a unit lying
            // wholly inside it joins even when the range is already larger than that.
            if (same_block && start <= range_end + max_gap && (joined <= max_piece || end <= range_end)) {
                range_end = std::max(range_end, end);
                open.byte_length = range_end - range_start;
                open.item.count = static_cast<std::uint16_t>(open.byte_length);
                out.slices[i] = {out.ranges.size() - 1, start - range_start, u.byte_length};
                continue;
            }
        }
        range_start = start;
        range_end = end;
        out.slices[i] = {out.ranges.size(), 0, u.byte_length};
        out.ranges.push_back({VarItem{u.item.area, u.item.db_number, std::uint32_t(start) * 8, kItemTsByte,
                                      static_cast<std::uint16_t>(u.byte_length)},
                              u.start_byte, u.byte_length});
    }
    return out;
}

Result<MergedPlan> plan_merged_reads(std::span<const ReadUnit> units, std::uint16_t pdu_size) {
    std::optional<MergedPlan> best;
    std::size_t best_bytes = 0;
    for (const std::size_t gap : kMergeGaps) {
        auto merged = merge_units(units, pdu_size, gap);
        auto requests = plan_reads(merged.ranges, pdu_size, Packing::Fill);
        if (!requests) return protocol::fail(requests.error());
        const std::size_t bytes = answer_bytes(*requests);
        // Fewer requests win, then fewer answer bytes; on a full tie the gap tried earlier stays.
        // The first pass fills best, so it holds a plan after the loop.
        if (best && (requests->size() > best->requests.size() ||
                     (requests->size() == best->requests.size() && bytes >= best_bytes)))
            continue;
        best = MergedPlan{std::move(merged), std::move(*requests)};
        best_bytes = bytes;
    }
    return std::move(*best);
}

// Works only on an assembler built from merged.ranges, since slice.range indexes its units. One
// failed range leaves all units sliced from it without bytes.
std::optional<ByteSpan> UnitAssembler::bytes(const MergedUnits& merged, std::size_t unit) const {
    const auto& slice = merged.slices[unit];
    auto range = bytes(slice.range);
    if (!range) return std::nullopt;
    return range->subspan(slice.offset, slice.length);
}

ReadUnit value_unit(const S7Tag& tag) {
    if (tag.data_type == S7DataType::Bool)
        return {VarItem{tag.area, tag.db_number, tag.bit_address(), kItemTsBool, 1}, tag.byte_offset, 1};
    // The item counts in units of its transport size while byte_length counts bytes; the two can
    // differ for the same tag.
    return {VarItem{tag.area, tag.db_number, tag.bit_address(), tag.data_type.transport_size(),
                    static_cast<std::uint16_t>(tag.count * tag.data_type.item_units())},
            tag.byte_offset, tag.data_type.element_size() * tag.count};
}

ReadUnit byte_unit(const S7Tag& tag, std::uint16_t start_byte, std::size_t length) {
    return {VarItem{tag.area, tag.db_number, std::uint32_t(start_byte) * 8, kItemTsByte,
                    static_cast<std::uint16_t>(length)},
            start_byte, length};
}

Result<std::vector<PlannedRequest>> plan_reads(std::span<const ReadUnit> units, std::uint16_t pdu_size, Packing packing) {
    // Guarantees room for one item and at least one data byte in an empty request. Otherwise
    // max_piece could be zero or wrap, and the loop below might never advance.
    if (pdu_size < kReadResponseHead + kDataItemHead + 1 || pdu_size < kReadRequestHead + kRequestItemSize)
        return protocol::fail(ProtocolError::bad_input("PDU size " + std::to_string(pdu_size) + " is too small for a read"));
    const std::size_t max_piece = pdu_size - kReadResponseHead - kDataItemHead;
    std::vector<PlannedRequest> out;
    PlannedRequest cur;
    std::size_t req = kReadRequestHead, resp = kReadResponseHead;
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
        // Runs at least once, so a unit of zero length still gets its item.
        do {
            std::size_t piece = std::min(unit.byte_length - offset, max_piece);
            const std::size_t head = (last_odd ? 1 : 0) + kDataItemHead;
            const bool full = cur.size() == kMaxItemsPerRequest || req + kRequestItemSize > pdu_size;
            // With 20 data bytes left, a 50-byte unit gives 20 here and its other 30 at offset 20
            // in the next request. With under kMinFillPiece left it moves on uncut. Other
            // transports are cut only by max_piece, as their items cannot start at an arbitrary
            // byte.
            if (!full && packing == Packing::Fill && resp + head + piece > pdu_size && unit.item.transport == kItemTsByte &&
                resp + head + kMinFillPiece <= pdu_size)
                piece = pdu_size - resp - head;  // the rest of this answer; the remainder opens the next
            if (full || resp + head + piece > pdu_size) flush();
            VarItem item = unit.item;
            // Pieces are asked for as plain bytes from their own bit address; an uncut unit keeps
            // its original transport and count.
            if (piece != unit.byte_length) {
                const std::uint32_t byte = unit.start_byte + std::uint32_t(offset);
                item = VarItem{unit.item.area, unit.item.db_number, byte * 8, kItemTsByte,
                               static_cast<std::uint16_t>(piece)};
            }
            cur.push_back({u, offset, piece, item});
            req += kRequestItemSize;
            // The fill byte is worked out again because flush may have reset last_odd since head
            // was computed.
            resp += (last_odd ? 1 : 0) + kDataItemHead + piece;
            last_odd = piece % 2 == 1;
            offset += piece;
        } while (offset < unit.byte_length);
    }
    flush();
    return out;
}

// Offsets are running sums: lengths 2, 4 and 1 give 0, 2, 6 and 7, so the last entry sizes the
// buffer.
UnitAssembler::UnitAssembler(std::span<const ReadUnit> units) : offsets_(units.size() + 1, 0), failed_(units.size(), kReturnOk) {
    for (std::size_t i = 0; i < units.size(); ++i) offsets_[i + 1] = offsets_[i] + units[i].byte_length;
    data_.resize(offsets_.back());
}

// Answers match request items by position. A later good piece does not clear an earlier failure,
// and bytes beyond the asked length are ignored.
void UnitAssembler::accept(const PlannedRequest& request, const std::vector<ItemData>& answers) {
    for (std::size_t i = 0; i < request.size(); ++i) {
        const auto& p = request[i];
        // A piece that failed, or came back shorter than asked, spoils its whole unit.
        if (i >= answers.size() || !answers[i].ok() || answers[i].bytes.size() < p.length) {
            // A missing or short answer has no code of its own; 0x00 stands for it.
            failed_[p.unit] = i < answers.size() && !answers[i].ok() ? answers[i].return_code : std::uint8_t(0);
            continue;
        }
        std::copy_n(answers[i].bytes.begin(), p.length, data_.begin() + std::ptrdiff_t(offsets_[p.unit] + p.offset));
    }
}

std::optional<ByteSpan> UnitAssembler::bytes(std::size_t unit) const {
    if (failed_[unit] != kReturnOk) return std::nullopt;
    return ByteSpan(data_).subspan(offsets_[unit], offsets_[unit + 1] - offsets_[unit]);
}

std::string UnitAssembler::failure(std::size_t unit) const {
    const auto rc = failed_[unit];
    if (rc == kReturnOk) return {};
    if (rc == 0) return "the PLC answered with fewer bytes than asked for";
    return item_error_text(rc);
}

}  // namespace ostra::s7::wire
