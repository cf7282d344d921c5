// Every client response parser fed arbitrary PDUs; the first byte picks the parser.
#include <cstddef>
#include <cstdint>

#include "wire/frames.hpp"
#include "client/read_plan.hpp"
#include "wire/szl.hpp"
#include "wire/var_items.hpp"

using namespace ostra::s7;
using namespace ostra::s7::wire;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t selector = data[0];
    const ByteSpan pdu(data + 1, size - 1);
    // Remainders 4 to 7 all reach the default branch, so half of the selector values go there.
    switch (selector % 8) {
        case 0: (void)parse_setup_comm_response(pdu); break;
        case 1: {
            // A read of n word tags: the answers must fit back into the units.
            const std::size_t n = std::size_t(selector >> 3) % kMaxItemsPerRequest + 1;
            std::vector<ReadUnit> units;
            // The count comes from the selector bits above the three that pick the case, plus one,
            // so there is always at least one unit. The address is a fixed literal, hence the
            // unchecked dereference.
            for (std::size_t i = 0; i < n; ++i) units.push_back(value_unit(*S7Tag::parse_address("DB1.DBW0")));
            auto plan = plan_reads(units, 480);
            // The whole read has to fit one request: only plan->front() is matched with the answer
            // below, so a second request would leave units without data.
            if (!plan || plan->size() != 1) __builtin_trap();
            auto items = parse_read_var_response(pdu, n);
            if (items) {
                // A parsed answer must hold one item per unit asked for, since accept() pairs the
                // items with the planned request.
                if (items->size() != n) __builtin_trap();
                UnitAssembler a(units);
                a.accept(plan->front(), *items);
                for (std::size_t i = 0; i < n; ++i)
                    if (auto b = a.bytes(i)) (void)decode_value(*b, S7DataType::Word, 0);
            }
            break;
        }
        case 2: (void)parse_write_var_response(pdu); break;
        case 3:
            // One part of a status list, assembled and decoded as every list the client reads.
            if (auto part = parse_szl_answer(pdu)) {
                // A single part is added, so the list is finished from that part alone; a part
                // that add() refuses is not decoded.
                SzlAssembler a;
                if (a.add(part->payload)) {
                    const auto list = std::move(a).finish();
                    // The length is tested first because a zero would make the remainder
                    // undefined. Otherwise the records must divide evenly: with a length of 4, 8
                    // bytes pass and 10 trap.
                    if (list.record_length && list.records.size() % list.record_length) __builtin_trap();
                    (void)decode_cpu_info(list, list);
                    (void)decode_plc_mode(list);
                    (void)decode_diag_buffer(list);
                    (void)decode_protection(list);
                    (void)decode_comm_caps(list);
                }
            }
            break;
        default:
            (void)check_cotp_cc(pdu);
            // The selector doubles as the last argument, so decoding also runs with values other
            // than the 0 used for the word reads. In this branch it is at least 4.
            for (auto type : {S7DataType::Bool, S7DataType::Real, S7DataType::String}) (void)decode_value(pdu, type, selector);
            break;
    }
    return 0;
}
