// The block directory, upload, program invocation and clock parsers fed
// arbitrary bytes. What parses must encode and parse back to the same value.
#include <cstddef>
#include <cstdint>

#include "wire/block_directory.hpp"
#include "wire/block_image.hpp"
#include "wire/block_transfer.hpp"
#include "wire/plc_clock.hpp"

using namespace ostra::s7;
using namespace ostra::s7::wire;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteSpan in(data, size);
    (void)decode_block_counts(in);
    (void)decode_block_type(in);
    (void)decode_listed_blocks(in);
    // Input shorter than eight bytes goes in whole, even when empty. The cap is needed because
    // first() on a span must not ask for more than the span holds.
    if (auto name = parse_block_file_name(in.first(std::min<std::size_t>(8, size)))) {
        const auto text = block_file_name(*name);
        if (parse_block_file_name(Bytes(text.begin(), text.end())) != name) __builtin_trap();
    }
    if (auto meta = decode_block_info(in)) {
        const auto again = encode_block_info(*meta);
        auto back = decode_block_info(again);
        if (!back || !(*back == *meta)) __builtin_trap();
        (void)to_block_info(*meta);
    }
    (void)parse_block_image(in);
    (void)parse_start_upload_params(in);
    (void)parse_start_upload_answer(in);
    (void)parse_upload_step_params(in);
    // The modulus is size + 1 so that the cut can fall at either end: five bytes starting with 11
    // give 11 % 6 = 5, everything in the first half and nothing in the second. Empty input must
    // not read data[0].
    const std::size_t split = size ? data[0] % (size + 1) : 0;
    (void)parse_upload_piece(in.first(split), in.subspan(split));
    if (auto pi = parse_pi_params(in)) {
        if (auto* c = std::get_if<CpuControl>(&*pi)) {
            // Only the command is compared, as the parameters are rebuilt from it alone. If they
            // parse back as another alternative, std::get throws and the run also ends as a
            // failure.
            auto back = parse_pi_params(cpu_control_params(c->command));
            if (!back || std::get<CpuControl>(*back).command != c->command) __builtin_trap();
        }
    }
    if (auto t = decode_plc_clock(in)) {
        const auto bytes = encode_plc_clock(*t);
        // Encoding can fail, so a clock that was decoded but cannot be encoded is caught here,
        // before the result is dereferenced.
        if (!bytes) __builtin_trap();
        auto back = decode_plc_clock(*bytes);
        if (!back || !(*back == *t)) __builtin_trap();
    }
    return 0;
}
