// Address parser: any text either parses into a tag or yields one of its messages.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ostra/s7/types.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto tag = ostra::s7::S7Tag::parse_address(text);
    if (tag) {
        if (tag->count != 1) __builtin_trap();
        (void)tag->bit_address();
    } else if (tag.error().empty()) {
        __builtin_trap();
    }
    (void)ostra::s7::S7DataType::from_str_name(text);
    (void)ostra::s7::BlockType::from_str_name(text);
    return 0;
}
