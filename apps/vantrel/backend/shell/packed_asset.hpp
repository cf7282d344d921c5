#pragma once
// One file of the page (or of the icons), zlib-compressed into the executable.
#include <cstddef>
#include <span>
#include <string_view>

namespace vantrel::shell {

struct PackedAsset {
    std::string_view path;  // relative, '/'-separated, e.g. "assets/index-3f2a.js"
    const unsigned char* data;
    std::size_t compressed_size;
    std::size_t size;
};

// Generated at build time by pack_assets.
std::span<const PackedAsset> packed_ui_assets();
std::span<const PackedAsset> packed_icons();

}  // namespace vantrel::shell
